/*
 * Keeps one sync record per user and hardware id in the store. update_sync_metadata reads the
 * previous record, folds the latest SyncResult into its counters and writes the whole record back;
 * read_previous retries the read on retryable errors and deletes a record that exists but cannot
 * be read, so a broken record is replaced instead of failing every later run.
 * sync_metadata_from_json and sync_metadata_to_json convert between plain JSON and SyncMetadata
 * with every member required, absent optional texts travelling as null.
 */
#include "firestore/sync_metadata.h"

#include <algorithm>

#include <fmt/format.h>

#include "firestore/sync_error.h"
#include "hardware_id.h"
#include "support/clock.h"
#include "support/time_format.h"

namespace qm {

namespace {

constexpr int kReadAttempts = 4;
constexpr std::chrono::milliseconds kFirstWait{1'000};
constexpr std::chrono::milliseconds kLongestWait{10'000};

Result<std::string> text_member(const Json& record, const char* name) {
    auto it = record.find(name);
    if (it == record.end() || !it->is_string()) return make_error("`{}` must be text", name);
    return it->get<std::string>();
}

Result<std::optional<std::string>> optional_text_member(const Json& record, const char* name) {
    auto it = record.find(name);
    if (it == record.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return make_error("`{}` must be text", name);
    return std::optional<std::string>(it->get<std::string>());
}

// Accepts only integers of zero or more; a float such as 3.0 or a negative such as -1 fails.
Result<std::uint64_t> count_member(const Json& record, const char* name) {
    auto it = record.find(name);
    if (it == record.end() || !it->is_number_integer() || (it->is_number_integer() && !it->is_number_unsigned() &&
                                                           it->get<std::int64_t>() < 0))
        return make_error("`{}` must be a count", name);
    return it->get<std::uint64_t>();
}

// One non-text element fails the whole list instead of being skipped.
Result<std::vector<std::string>> texts_member(const Json& record, const char* name) {
    auto it = record.find(name);
    if (it == record.end() || !it->is_array()) return make_error("`{}` must be a list of texts", name);
    std::vector<std::string> out;
    for (const auto& element : *it) {
        if (!element.is_string()) return make_error("`{}` must be a list of texts", name);
        out.push_back(element.get<std::string>());
    }
    return out;
}

enum class ReadStep { Fetch, Convert };

struct ReadFailure {
    Error error;
    ReadStep step;
};

// One attempt: the stored record as plain JSON, or what failed and where.
std::variant<Json, ReadFailure> read_once(const FirestoreClient& client, const DocumentPath& path) {
    auto text = get_document(client, path);
    if (!text) return ReadFailure{text.error(), ReadStep::Fetch};
    auto parsed = parse_json(*text);
    // Failures up to the document shape are all tagged Fetch, and this wrap text is what
    // read_previous matches to delete the record; only field conversion is tagged Convert.
    if (!parsed) return ReadFailure{parsed.error().wrap("Failed to parse Firestore document"), ReadStep::Fetch};
    auto doc = document_from_json(*parsed);
    if (!doc) return ReadFailure{doc.error().wrap("Failed to parse Firestore document"), ReadStep::Fetch};
    auto plain = firestore_fields_to_json(doc->fields);
    if (!plain) return ReadFailure{plain.error(), ReadStep::Convert};
    return std::move(*plain);
}

bool contains(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

// The previous record, or none: absent, unreadable (then deleted), or unreadable after the retries.
std::optional<SyncMetadata> read_previous(const FirestoreClient& client, const DocumentPath& path) {
    // With four attempts the waits between them are 1,000, 2,000 and 4,000 ms, so the 10,000 ms
    // cap is not reached.
    auto wait = kFirstWait;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        auto read = read_once(client, path);
        if (auto* plain = std::get_if<Json>(&read)) {
            auto record = sync_metadata_from_json(*plain);
            // A record that reads but does not fit SyncMetadata is deleted, its delete result
            // ignored, and the run starts its counters afresh.
            if (record) return std::move(*record);
            (void)delete_document(client, path);
            return std::nullopt;
        }
        const auto& failure = std::get<ReadFailure>(read);
        const std::string& text = failure.error.message();
        // The decision reads only the error's own message text; a 404 or not-found answer means
        // there is no previous record, which is not a failure.
        if (contains(text, "Document not found") || contains(text, "404")) return std::nullopt;
        // A document the store returns but that cannot be parsed or converted is deleted so the
        // next write starts clean.
        if (contains(text, "arrayValue.values must be an array") || contains(text, "Failed to parse Firestore document")) {
            (void)delete_document(client, path);
            return std::nullopt;
        }
        // The step-specific wrap only feeds is_retryable_sync_error; the wrapped error itself is
        // not returned.
        Error wrapped = failure.error.wrap(failure.step == ReadStep::Fetch ? "Failed to fetch sync metadata"
                                                                          : "Failed to deserialize sync metadata");
        // Gives up without waiting after the last attempt or on the first error that is not
        // retryable.
        if (attempt == kReadAttempts - 1 || !is_retryable_sync_error(wrapped)) return std::nullopt;
        wait = std::min(wait, kLongestWait);
        fmt::print(stderr, "[SYNC_ERROR] Retry attempt {} failed, waiting {}ms before retry\n", attempt + 1,
                   wait.count());
        clock().sleep_for(wait);
        wait *= 2;
    }
    return std::nullopt;
}

}  // namespace

std::string sync_status(const SyncResult& result) {
    // Errors outrank conflicts: a run with one error and two conflicts is "error".
    if (!result.errors.empty()) return "error";
    return result.conflicts_detected > 0 ? "conflict" : "success";
}

DocumentPath sync_metadata_path(std::string_view user_id, std::string_view hardware_id) {
    return user_document_path(user_id, "sync_metadata", hardware_id);
}

Result<SyncMetadata> sync_metadata_from_json(const Json& record) {
    if (!record.is_object()) return Error("the sync record is not an object");
    SyncMetadata m;
    auto hw = text_member(record, "hardware_id");
    auto last = optional_text_member(record, "last_sync_at");
    auto attempt = optional_text_member(record, "last_sync_attempt_at");
    auto status = text_member(record, "last_sync_status");
    auto updated = text_member(record, "updated_at");
    auto errors = texts_member(record, "last_sync_errors");
    // All text members are read first and the first failure in this order is returned, so one bad
    // member fails the whole record.
    for (const Error* e : {hw ? nullptr : &hw.error(), last ? nullptr : &last.error(),
                           attempt ? nullptr : &attempt.error(), status ? nullptr : &status.error(),
                           updated ? nullptr : &updated.error(), errors ? nullptr : &errors.error()})
        if (e) return *e;
    m.hardware_id = *hw;
    m.last_sync_at = *last;
    m.last_sync_attempt_at = *attempt;
    m.last_sync_status = *status;
    m.updated_at = *updated;
    m.last_sync_errors = *errors;
    std::pair<const char*, std::uint64_t*> counts[] = {
        {"total_syncs", &m.total_syncs},
        {"total_mappings_synced", &m.total_mappings_synced},
        {"total_conflicts_detected", &m.total_conflicts_detected},
        {"last_sync_mappings_count", &m.last_sync_mappings_count},
        {"last_sync_conflicts_count", &m.last_sync_conflicts_count}};
    // Counts are checked after the text members, in this order, stopping at the first that is
    // missing, negative or not an integer.
    for (auto [name, slot] : counts) {
        auto n = count_member(record, name);
        if (!n) return n.error();
        *slot = *n;
    }
    return m;
}

Json sync_metadata_to_json(const SyncMetadata& m) {
    // Absent optional texts are written as null, which optional_text_member reads back as none, so
    // a written record reads back the same.
    auto optional = [](const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); };
    return Json{{"hardware_id", m.hardware_id},
                {"last_sync_at", optional(m.last_sync_at)},
                {"last_sync_attempt_at", optional(m.last_sync_attempt_at)},
                {"last_sync_status", m.last_sync_status},
                {"total_syncs", m.total_syncs},
                {"total_mappings_synced", m.total_mappings_synced},
                {"total_conflicts_detected", m.total_conflicts_detected},
                {"last_sync_mappings_count", m.last_sync_mappings_count},
                {"last_sync_conflicts_count", m.last_sync_conflicts_count},
                {"last_sync_errors", m.last_sync_errors},
                {"updated_at", m.updated_at}};
}

Result<void> update_sync_metadata(const CloudSyncContext& context, const SyncResult& result) {
    auto client = context_client(context);
    if (!client) return client.error();
    // The hardware id is part of the path, so its failure returns before any request is made.
    auto hw = hardware_id();
    if (!hw) return hw.error();
    const DocumentPath path = sync_metadata_path(*context.user_id, *hw);
    // Any read failure gives none here, so the new record then counts as if there were no previous
    // one.
    const std::optional<SyncMetadata> previous = read_previous(**client, path);
    const std::string now = format_rfc3339_utc(clock().wall_now());
    const std::string status = sync_status(result);
    const bool success = status == "success";
    SyncMetadata next;
    next.hardware_id = *hw;
    // last_sync_at moves only on success; a conflict or error run keeps the previous value.
    next.last_sync_at = success ? std::optional(now) : (previous ? previous->last_sync_at : std::nullopt);
    next.last_sync_attempt_at = now;
    next.last_sync_status = status;
    // Example: previous totals of 5 syncs and 40 mappings, then a run with 3 mappings, 1 conflict
    // and no errors gives status conflict, total_syncs stays 5, total_mappings_synced becomes 43
    // and total_conflicts_detected rises by 1.
    next.total_syncs = (previous ? previous->total_syncs : 0) + (success ? 1 : 0);
    next.total_mappings_synced = (previous ? previous->total_mappings_synced : 0) + result.mappings_synced;
    next.total_conflicts_detected = (previous ? previous->total_conflicts_detected : 0) + result.conflicts_detected;
    next.last_sync_mappings_count = result.mappings_synced;
    next.last_sync_conflicts_count = result.conflicts_detected;
    // Only this run's errors are kept; earlier runs' errors are replaced.
    next.last_sync_errors = result.errors;
    next.updated_at = now;
    // The patch writes the whole record, so no member of the previous record survives unless it
    // was copied into next above.
    return patch_document(**client, path, sync_metadata_to_json(next));
}

}  // namespace qm
