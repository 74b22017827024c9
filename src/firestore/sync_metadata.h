#pragma once
// The per-device sync record kept in the cloud, with running totals over the runs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firestore/client.h"

namespace qm {

// The outcome of one two-way sync run.
struct SyncResult {
    std::vector<std::string> errors;
    std::uint64_t mappings_synced = 0;
    std::uint64_t conflicts_detected = 0;
};

struct SyncMetadata {
    std::string hardware_id;
    std::optional<std::string> last_sync_at;
    std::optional<std::string> last_sync_attempt_at;
    std::string last_sync_status;
    std::uint64_t total_syncs = 0;
    std::uint64_t total_mappings_synced = 0;
    std::uint64_t total_conflicts_detected = 0;
    std::uint64_t last_sync_mappings_count = 0;
    std::uint64_t last_sync_conflicts_count = 0;
    std::vector<std::string> last_sync_errors;
    std::string updated_at;
};

// "error" with errors, else "conflict" with conflicts, else "success".
[[nodiscard]] std::string sync_status(const SyncResult& result);

[[nodiscard]] DocumentPath sync_metadata_path(std::string_view user_id, std::string_view hardware_id);
// Every field required but the two times; a null time reads as absent; unknown members ignored.
[[nodiscard]] Result<SyncMetadata> sync_metadata_from_json(const Json& record);
[[nodiscard]] Json sync_metadata_to_json(const SyncMetadata& metadata);

// Reads this device's record (retrying 1, 2, 4 s on retryable failures), adds the run, writes it back.
[[nodiscard]] Result<void> update_sync_metadata(const CloudSyncContext& context, const SyncResult& result);

}  // namespace qm
