/*
 * Gives a mapping its cloud form and reads that form back: triggers become document ids by
 * escaping slashes, mapping_document_record builds the JSON written for one mapping, and the
 * document_* readers pull trigger, format, sensitivity and time out of fetched documents.
 * push_local_mappings maps each cloud trigger to its stored time, drops local mappings that are
 * held back, not newer, over a size limit or not storable as an id, and writes the rest one at a
 * time, at least a second apart. A failed write is collected in the outcome and does not stop the
 * loop.
 */
#include "firestore/mapping_document.h"

#include <map>

#include <fmt/format.h>

#include "platform/platform.h"
#include "support/hex.h"
#include "support/time_format.h"

namespace qm {

namespace {

constexpr std::size_t kMaxTriggerBytes = 100;
constexpr std::size_t kMaxReplacementBytes = 10'000;
constexpr std::size_t kMaxEncryptedBytes = 10'000;
constexpr std::size_t kMaxDocumentBytes = 1'000'000;
constexpr auto kPushInterval = std::chrono::seconds(1);
constexpr auto kUndatedAge = std::chrono::hours(24 * 365);

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that itself contains `from` is
    // not replaced again.
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

const FirestoreValue* field(const FirestoreDocument& doc, std::string_view name) {
    auto it = doc.fields.find(std::string(name));
    return it == doc.fields.end() ? nullptr : &it->second;
}

// Documents without a trigger or a readable updated_at are left out, so their mappings count as
// absent from the cloud; when two documents give the same trigger, the later one in the list wins.
std::map<std::string, WallTime> cloud_times(const std::vector<FirestoreDocument>& cloud) {
    std::map<std::string, WallTime> times;
    for (const auto& doc : cloud) {
        auto trigger = document_trigger(doc);
        if (!trigger) continue;
        if (auto t = document_time(doc)) times[*trigger] = *t;
    }
    return times;
}

// The "[SECURITY]" line for a mapping over a size limit, or nothing when it may be pushed.
std::optional<std::string> limit_line(const StoredMapping& m) {
    // Limits are in bytes. A sensitive mapping must carry non-empty encrypted bytes of at most
    // 10,000, twice that once hex-encoded; the plaintext limit applies only to non-sensitive
    // mappings.
    if (m.trigger.size() > kMaxTriggerBytes)
        return fmt::format("[SECURITY] Skipping mapping - trigger too long ({} chars)", m.trigger.size());
    if (m.is_sensitive) {
        if (!m.replacement_encrypted || m.replacement_encrypted->empty())
            return fmt::format("[SECURITY] Skipping sensitive mapping '{}' - not encrypted", m.trigger);
        if (m.replacement_encrypted->size() > kMaxEncryptedBytes)
            return std::string("[SECURITY] Skipping mapping - encrypted replacement too large");
    } else if (m.replacement_plaintext && m.replacement_plaintext->size() > kMaxReplacementBytes) {
        return std::string("[SECURITY] Skipping mapping - replacement too long");
    }
    return std::nullopt;
}

bool wanted(const StoredMapping& m, const std::map<std::string, WallTime>& times, WallTime now) {
    auto it = times.find(m.trigger);
    if (it == times.end()) return true;
    // An undated local mapping counts as a year old, so it is pushed only over a cloud copy older
    // than that. The test is strictly newer: a local time equal to the cloud time is not pushed.
    WallTime local = m.updated_at ? from_unix_seconds(*m.updated_at) : now - kUndatedAge;
    return local > it->second;
}

void line(const std::string& text) { fmt::print(stderr, "{}\n", text); }

void wait_for_pacing(MonoTime& mark) {
    // mark is set when the push begins, so even the first write waits up to a second; only
    // mappings that reach this point move the mark.
    auto elapsed = clock().mono_now() - mark;
    if (elapsed < kPushInterval) clock().sleep_for(kPushInterval - elapsed);
    mark = clock().mono_now();
}

std::size_t compact_size(const Json& record) {
    // A record that dump throws on measures 0 here, so it passes the size check.
    try {
        return record.dump().size();
    } catch (const Json::exception&) {
        return 0;
    }
}

}  // namespace

std::string document_id_for_trigger(std::string_view trigger) {
    return replace_all(replace_all(std::string(trigger), "/", "_SLASH_"), "\\", "_BACKSLASH_");
}

DocumentPath mappings_collection_path(std::string_view user_id) { return user_collection_path(user_id, "mappings"); }

DocumentPath mapping_document_path(std::string_view user_id, std::string_view trigger) {
    return user_document_path(user_id, "mappings", document_id_for_trigger(trigger));
}

std::string device_name() {
    auto& process = platform::process();
    for (const char* name : {"COMPUTERNAME", "HOSTNAME"})
        if (auto value = process.get_env(name); value && !value->empty()) return *value;
    return "Unknown";
}

Json mapping_document_record(const StoredMapping& m, WallTime uploaded_at) {
    // Only one replacement member carries text: the hex of the encrypted bytes for a sensitive
    // mapping, the plaintext otherwise; the other is written as an empty string.
    std::string encrypted = m.is_sensitive && m.replacement_encrypted ? to_hex(*m.replacement_encrypted) : "";
    std::string plaintext = !m.is_sensitive && m.replacement_plaintext ? *m.replacement_plaintext : "";
    return Json{{"trigger", m.trigger},
                {"replacement_encrypted", std::move(encrypted)},
                {"replacement_plaintext", std::move(plaintext)},
                {"replacement_format", m.replacement_type},
                {"is_sensitive", m.is_sensitive},
                {"updated_at", format_rfc3339_utc(uploaded_at)},
                {"updated_by_source", fmt::format("Quillmate ({})", device_name())}};
}

std::optional<std::string> document_trigger(const FirestoreDocument& doc) {
    // A trigger field decides when present, and a non-text one gives none; otherwise the last
    // segment of the document name is used, with _SLASH_ turned back into a slash.
    if (const auto* value = field(doc, "trigger")) {
        if (!value->is_string()) return std::nullopt;
        return value->text;
    }
    auto slash = doc.name.rfind('/');
    std::string last = slash == std::string::npos ? doc.name : doc.name.substr(slash + 1);
    if (last.empty()) return std::nullopt;
    return replace_all(std::move(last), "_SLASH_", "/");
}

std::optional<std::string> document_string_field(const FirestoreDocument& doc, std::string_view name) {
    const auto* value = field(doc, name);
    if (!value || !value->is_string()) return std::nullopt;
    return value->text;
}

std::uint8_t document_format(const FirestoreDocument& doc) {
    const auto* value = field(doc, "replacement_format");
    if (!value || value->kind != FirestoreValue::Kind::Integer) return 0;
    const std::string& t = value->text;
    // The integer arrives as text; only one to three plain digits are read, so "-1", "1000" and
    // "256" all give 0, while "007" gives 7.
    if (t.empty() || t.size() > 3 || t.find_first_not_of("0123456789") != std::string::npos) return 0;
    int n = std::stoi(t);
    return n <= 255 ? static_cast<std::uint8_t>(n) : 0;
}

bool document_is_sensitive(const FirestoreDocument& doc) {
    const auto* value = field(doc, "is_sensitive");
    return value && value->kind == FirestoreValue::Kind::Boolean && value->boolean;
}

std::optional<WallTime> document_time(const FirestoreDocument& doc) {
    auto text = document_string_field(doc, "updated_at");
    if (!text) return std::nullopt;
    auto parsed = parse_rfc3339(*text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

Result<PushOutcome> push_local_mappings(const CloudSyncContext& context, const std::vector<FirestoreDocument>& cloud,
                                        const std::vector<StoredMapping>& local, const std::set<std::string>& held_back) {
    // context_client succeeds only with both a client and a user id, and the path built below
    // dereferences that user id.
    auto client = context_client(context);
    if (!client) return client.error();
    const auto times = cloud_times(cloud);
    PushOutcome outcome;
    MonoTime mark = clock().mono_now();
    for (const auto& m : local) {
        if (held_back.contains(m.trigger) || !wanted(m, times, clock().wall_now())) continue;
        if (auto skip = limit_line(m)) {
            line(*skip);
            continue;
        }
        // The store can never hold this id, so the mapping is not an error of the run.
        if (!is_storable_document_id(document_id_for_trigger(m.trigger))) {
            line(fmt::format("Warning: Skipping mapping '{}' - the cloud cannot store its trigger as a document id",
                             m.trigger));
            continue;
        }
        wait_for_pacing(mark);
        // Built after pacing, so updated_at is the actual upload time; the cloud copy then carries
        // a time later than the local one, and the next push skips this mapping unless its local
        // updated_at moves past that time.
        Json record = mapping_document_record(m, clock().wall_now());
        // The size is checked after pacing, so a mapping skipped here has still used a pacing
        // slot.
        if (auto size = compact_size(record); size > kMaxDocumentBytes) {
            line(fmt::format("[SECURITY] Skipping mapping - document too large ({} bytes)", size));
            continue;
        }
        auto written = patch_document(**client, mapping_document_path(*context.user_id, m.trigger), record);
        if (written) ++outcome.written;
        else outcome.errors.push_back(written.error().message());
    }
    return outcome;
}

}  // namespace qm
