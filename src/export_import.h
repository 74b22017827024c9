#pragma once
// The tray's "Export Triggers..." and "Import Triggers..." commands.

#include <cstddef>
#include <functional>
#include <vector>

#include "database.h"
#include "import_dialog.h"
#include "support/result.h"

namespace qm {
void run_export_triggers();   // the "Export Triggers..." command, on the main thread
void run_import_triggers();   // the "Import Triggers..." command, on the main thread

// The import with another way of running its window (tests close it without a choice).
using ImportWindowRunner = std::function<Result<void>(SharedImportDialogState)>;
void run_import_triggers_with(const ImportWindowRunner& run_window);

// The store steps of an import; the caller holds the database lock.
// Clearing and inserting in one transaction: on a failure the store is left as it was.
struct ClearAndImportFailure {
    bool clearing = false;  // the clear failed, not an entry
    Error error;
};
[[nodiscard]] std::optional<ClearAndImportFailure> clear_and_import(Connection& conn,
                                                                    const std::vector<ExportMappingEntry>& entries);
struct MergeCounts {
    std::size_t imported = 0;
    std::size_t failed = 0;  // existence check, deletion or insert failed; skipped duplicates are not counted
};
// Each entry alone; a replaced mapping comes back when the new one cannot be stored.
[[nodiscard]] MergeCounts merge_import(Connection& conn, const std::vector<ExportMappingEntry>& entries,
                                       DuplicateHandling duplicates);
}  // namespace qm
