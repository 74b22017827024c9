#pragma once
// The cloud form of a mapping: its address, its fields, how readers interpret them, and the push.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "database.h"
#include "firestore/client.h"
#include "support/clock.h"

namespace qm {

// The trigger with "/" written "_SLASH_" and "\" written "_BACKSLASH_".
[[nodiscard]] std::string document_id_for_trigger(std::string_view trigger);
[[nodiscard]] DocumentPath mappings_collection_path(std::string_view user_id);
[[nodiscard]] DocumentPath mapping_document_path(std::string_view user_id, std::string_view trigger);

// COMPUTERNAME, else HOSTNAME, else "Unknown".
[[nodiscard]] std::string device_name();

// The plain JSON record the push writes, `updated_at` being the upload time.
[[nodiscard]] Json mapping_document_record(const StoredMapping& mapping, WallTime uploaded_at);

// Readers shared by everything that reads mapping documents.
[[nodiscard]] std::optional<std::string> document_trigger(const FirestoreDocument& doc);
[[nodiscard]] std::optional<std::string> document_string_field(const FirestoreDocument& doc, std::string_view name);
[[nodiscard]] std::uint8_t document_format(const FirestoreDocument& doc);
[[nodiscard]] bool document_is_sensitive(const FirestoreDocument& doc);
[[nodiscard]] std::optional<WallTime> document_time(const FirestoreDocument& doc);

struct PushOutcome {
    std::uint64_t written = 0;
    std::vector<std::string> errors;  // the texts of failed writes, in order
};

// Writes the local mappings that are new or newer than their cloud documents, at most one write
// a second; triggers in `held_back` are left alone.
[[nodiscard]] Result<PushOutcome> push_local_mappings(const CloudSyncContext& context,
                                                      const std::vector<FirestoreDocument>& cloud,
                                                      const std::vector<StoredMapping>& local,
                                                      const std::set<std::string>& held_back);

}  // namespace qm
