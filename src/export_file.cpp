/*
 * Converts the stored mappings to the export JSON and back. build_export_file turns StoredMapping
 * rows into ExportMappingEntry values with text timestamps and hex-encoded ciphertext, and
 * write_export_file renders them. read_export_file first runs parse_json_record with the
 * kFileRecord schema, then checks each field's type by hand, so the first bad value refuses the
 * whole file. It also builds the file name proposed in the save dialog.
 */
#include "export_file.h"

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "platform/platform.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/time_format.h"
#include "support/utf.h"

namespace qm {

namespace {

const JsonRecord kEntryRecord{};
// Describes the nesting for parse_json_record: members of the file's "mappings" array are read
// against the entry record.
const JsonRecord kFileRecord{{{"mappings", &kEntryRecord}}};

// The value under `key`, or null when absent.
const Json& member(const Json& object, const char* key) {
    // A static null lets the function return a reference that stays valid after it returns when
    // the key is absent.
    static const Json kNull;
    auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

Error wrong_type(const char* key, const Json& value, const char* expected) {
    return make_error("invalid type: {} for `{}`, expected {}", json_type_name(value), key, expected);
}

Result<std::optional<std::string>> optional_text(const Json& object, const char* key) {
    const Json& value = member(object, key);
    // An explicit null counts the same as an absent key.
    if (value.is_null()) return std::optional<std::string>();
    if (!value.is_string()) return wrong_type(key, value, "a string");
    return std::optional<std::string>(value.get<std::string>());
}

Result<std::optional<bool>> optional_flag(const Json& object, const char* key) {
    const Json& value = member(object, key);
    if (value.is_null()) return std::optional<bool>();
    if (!value.is_boolean()) return wrong_type(key, value, "a boolean");
    return std::optional<bool>(value.get<bool>());
}

// Absent = 0; integers only (1.0 is refused), 0 to 255.
Result<std::uint8_t> read_format(const Json& object) {
    auto it = object.find("replacement_format");
    if (it == object.end()) return std::uint8_t{0};
    // Non-negative integers report as unsigned, negative ones reach the next branch, and floats
    // fall to the type error. For example, 256 and -1 give "invalid value" errors, while 1.0 gives
    // "invalid type".
    if (it->is_number_unsigned()) {
        auto n = it->get<std::uint64_t>();
        if (n <= 255) return static_cast<std::uint8_t>(n);
        return make_error("invalid value: integer `{}` for `replacement_format`, expected u8", n);
    }
    if (it->is_number_integer()) {
        return make_error("invalid value: integer `{}` for `replacement_format`, expected u8", it->get<std::int64_t>());
    }
    return wrong_type("replacement_format", *it, "u8");
}

Result<bool> read_sensitive(const Json& object) {
    auto it = object.find("is_sensitive");
    // Only absence defaults to false; unlike the optional fields, an explicit null is a type
    // error.
    if (it == object.end()) return false;
    if (!it->is_boolean()) return wrong_type("is_sensitive", *it, "a boolean");
    return it->get<bool>();
}

Result<ExportMappingEntry> read_entry(const Json& value) {
    // The error names "mappings" because entries are only read from that array.
    if (!value.is_object()) return wrong_type("mappings", value, "struct ExportMappingEntry");
    ExportMappingEntry entry;
    auto trigger = value.find("trigger");
    if (trigger == value.end()) return Error("missing field `trigger`");
    if (!trigger->is_string()) return wrong_type("trigger", *trigger, "a string");
    entry.trigger = trigger->get<std::string>();
    auto plaintext = optional_text(value, "replacement_plaintext");
    if (!plaintext) return plaintext.error();
    auto encrypted = optional_text(value, "replacement_encrypted");
    if (!encrypted) return encrypted.error();
    auto format = read_format(value);
    if (!format) return format.error();
    auto sensitive = read_sensitive(value);
    if (!sensitive) return sensitive.error();
    auto is_encrypted = optional_flag(value, "is_encrypted");
    if (!is_encrypted) return is_encrypted.error();
    auto updated_at = optional_text(value, "updated_at");
    if (!updated_at) return updated_at.error();
    entry.replacement_plaintext = std::move(*plaintext);
    entry.replacement_encrypted = std::move(*encrypted);
    entry.replacement_format = *format;
    entry.is_sensitive = *sensitive;
    entry.is_encrypted = *is_encrypted;
    entry.updated_at = std::move(*updated_at);
    return entry;
}

// trigger, replacement_format and is_sensitive are always written; each optional field is written
// only when set.
Json entry_json(const ExportMappingEntry& entry) {
    Json out = Json::object();
    out["trigger"] = entry.trigger;
    out["replacement_format"] = entry.replacement_format;
    out["is_sensitive"] = entry.is_sensitive;
    if (entry.replacement_plaintext) out["replacement_plaintext"] = *entry.replacement_plaintext;
    if (entry.replacement_encrypted) out["replacement_encrypted"] = *entry.replacement_encrypted;
    if (entry.is_encrypted) out["is_encrypted"] = *entry.is_encrypted;
    if (entry.updated_at) out["updated_at"] = *entry.updated_at;
    return out;
}

// A stored time as RFC 3339, or none when the wall clock cannot hold it.
std::optional<std::string> stored_time_text(std::optional<std::int64_t> unix_seconds) {
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    if (!unix_seconds) return std::nullopt;
    // These are the WallTime range limits in whole seconds, each moved one second inward.
    // Out-of-range values give none, and the caller then uses the export date instead.
    constexpr auto kMin = duration_cast<seconds>(WallTime::duration::min()).count() + 1;
    constexpr auto kMax = duration_cast<seconds>(WallTime::duration::max()).count() - 1;
    if (*unix_seconds < kMin || *unix_seconds > kMax) return std::nullopt;
    return format_rfc3339_utc(from_unix_seconds(*unix_seconds));
}

ExportMappingEntry export_entry(const StoredMapping& mapping, const std::string& export_date) {
    ExportMappingEntry entry;
    entry.trigger = mapping.trigger;
    entry.replacement_format = mapping.replacement_type;
    entry.is_sensitive = mapping.is_sensitive;
    // A stored time that is missing or out of range becomes the export date, so every entry
    // carries an updated_at.
    entry.updated_at = stored_time_text(mapping.updated_at).value_or(export_date);
    // Sensitive entries carry only the hex of the stored bytes ("" when there are none) and
    // is_encrypted=true. Other entries carry only the clear text ("" when absent) and leave
    // is_encrypted unset, so the key is omitted.
    if (mapping.is_sensitive) {
        entry.is_encrypted = true;
        entry.replacement_encrypted = mapping.replacement_encrypted ? to_hex(*mapping.replacement_encrypted) : "";
    } else {
        entry.replacement_plaintext = mapping.replacement_plaintext.value_or("");
    }
    return entry;
}

// An environment variable that is set and valid Unicode.
std::optional<std::string> env_text(std::string_view name) {
    auto value = platform::process().get_env(name);
    // A value that is not valid UTF-8 counts as unset, so the next variable is tried.
    if (!value || !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

}  // namespace

Result<ExportFile> read_export_file(std::string_view text) {
    auto parsed = parse_json_record(text, kFileRecord);
    if (!parsed) return parsed.error();
    const Json& root = *parsed;
    if (!root.is_object()) return wrong_type("the file", root, "struct ExportFile");
    ExportFile file;
    auto date = optional_text(root, "export_date");
    if (!date) return date.error();
    file.export_date = std::move(*date);
    auto mappings = root.find("mappings");
    // export_date may be missing, but mappings may not, and it must be an array.
    if (mappings == root.end()) return Error("missing field `mappings`");
    if (!mappings->is_array()) return wrong_type("mappings", *mappings, "a sequence");
    file.mappings.reserve(mappings->size());
    // The first entry that fails refuses the whole file; there is no partial result.
    for (const Json& value : *mappings) {
        auto entry = read_entry(value);
        if (!entry) return entry.error();
        file.mappings.push_back(std::move(*entry));
    }
    return file;
}

Result<std::string> write_export_file(const ExportFile& file) {
    Json out = Json::object();
    if (file.export_date) out["export_date"] = *file.export_date;
    out["mappings"] = Json::array();
    for (const auto& entry : file.mappings) out["mappings"].push_back(entry_json(entry));
    try {
        // dump throws on a string that is not valid UTF-8, and that exception becomes the only
        // failure.
        return out.dump(2);
    } catch (const Json::exception&) {
        return Error("text that is not UTF-8");
    }
}

ExportFile build_export_file(const std::vector<StoredMapping>& mappings, WallTime now) {
    ExportFile file;
    // The date is formatted once and reused as the fallback updated_at, so those entries match
    // export_date exactly.
    file.export_date = format_rfc3339_utc(now);
    file.mappings.reserve(mappings.size());
    for (const auto& mapping : mappings) file.mappings.push_back(export_entry(mapping, *file.export_date));
    return file;
}

std::string sanitise_computer_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        // Works byte by byte, so bytes of multibyte UTF-8 never match these characters and pass
        // through. For example, "a:b/c" becomes "a_b_c".
        if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '_';
    }
    return out;
}

std::string proposed_export_file_name(WallTime now) {
    // COMPUTERNAME is tried first, then HOSTNAME, then "unknown". The last gives
    // "quillmate-unknown-data-<local time>.json".
    auto computer = env_text("COMPUTERNAME");
    if (!computer) computer = env_text("HOSTNAME");
    if (!computer) computer = "unknown";
    return fmt::format("quillmate-{}-data-{}.json", sanitise_computer_name(*computer),
                       format_local_time(now, "%Y-%m-%d_%H-%M-%S"));
}

}  // namespace qm
