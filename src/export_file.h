#pragma once
// The export file: every stored mapping as one JSON object, written in a fixed form and read strictly.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database.h"
#include "support/clock.h"
#include "support/result.h"

namespace qm {

struct ExportFile {
    std::optional<std::string> export_date;
    std::vector<ExportMappingEntry> mappings;
    bool operator==(const ExportFile&) const = default;
};

// Strict reading: a repeated key, a value of the wrong type, a missing required key or text after
// the object refuses the whole file. Keys neither record knows are skipped.
[[nodiscard]] Result<ExportFile> read_export_file(std::string_view text);
// Keys in alphabetical order, two-space indentation, no line end at the end; absent optional fields
// are left out. Fails only on text that is not UTF-8.
[[nodiscard]] Result<std::string> write_export_file(const ExportFile& file);

// The file of these mappings exported at `now`: sensitive entries carry the stored encrypted bytes
// in hexadecimal, ordinary ones the clear text.
[[nodiscard]] ExportFile build_export_file(const std::vector<StoredMapping>& mappings, WallTime now);

// The computer name with the characters file names cannot hold replaced by "_".
[[nodiscard]] std::string sanitise_computer_name(std::string_view name);
// "quillmate-{computer}-data-{local time}.json" for the save dialog, from COMPUTERNAME or HOSTNAME.
[[nodiscard]] std::string proposed_export_file_name(WallTime now);

}  // namespace qm
