#pragma once
// Reads the fields of one JSON object into a record, keeping the first failure: a missing required
// key, a null where none is allowed, a value of the wrong kind. Unknown keys are never looked at.
// The failure texts name the field and the kinds involved, never the value's text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.h"
#include "updater/update_records.h"

namespace qm::updater {

class RecordReader {
public:
    // `path` is where the object stands ("data.update"), empty at the top.
    RecordReader(const Json& object, std::string path) : object_(object), path_(std::move(path)) {}

    [[nodiscard]] std::string text(std::string_view key);
    [[nodiscard]] std::optional<std::string> optional_text(std::string_view key);
    [[nodiscard]] bool boolean(std::string_view key);
    // Missing reads as false; null is refused.
    [[nodiscard]] bool flag_or_false(std::string_view key);
    [[nodiscard]] std::uint32_t u32(std::string_view key);
    [[nodiscard]] std::optional<std::uint64_t> optional_u64(std::string_view key);
    [[nodiscard]] std::optional<std::vector<std::string>> optional_texts(std::string_view key);

    template <typename T, typename Read>
    [[nodiscard]] T record(std::string_view key, std::string_view expected, Read read) {
        const Json* value = required(key);
        if (!value) return T{};
        return nested<T>(*value, key, expected, read).value_or(T{});
    }

    template <typename T, typename Read>
    [[nodiscard]] std::optional<T> optional_record(std::string_view key, std::string_view expected, Read read) {
        const Json* value = present(key);
        if (!value) return std::nullopt;
        return nested<T>(*value, key, expected, read);
    }

    [[nodiscard]] const std::optional<std::string>& failure() const { return failure_; }

    // Reads `value` as a record at `path`; the failure, when there is one, goes to `failure`.
    template <typename T, typename Read>
    [[nodiscard]] static std::optional<T> read_value(const Json& value, const std::string& path,
                                                     std::string_view expected, Read read,
                                                     std::optional<std::string>& failure) {
        if (!value.is_object()) {
            failure = fmt::format("invalid type: {}, expected {}{}", json_type_name(value), expected, located(path));
            return std::nullopt;
        }
        RecordReader reader(value, path);
        T result = read(reader);
        if (reader.failure_) {
            failure = std::move(reader.failure_);
            return std::nullopt;
        }
        return result;
    }

private:
    // The value of a key that must be there (null included); records a failure when missing.
    const Json* required(std::string_view key);
    // The value of an optional key; null when missing or JSON null.
    const Json* present(std::string_view key);
    void wrong_kind(std::string_view key, const Json& value, std::string_view expected);
    // The value as a text, or a failure when it is another kind; none for no value.
    std::optional<std::string> string_of(std::string_view key, const Json* value);
    [[nodiscard]] std::string field(std::string_view key) const;
    [[nodiscard]] static std::string located(const std::string& path) {
        return path.empty() ? std::string() : fmt::format(" at `{}`", path);
    }

    template <typename T, typename Read>
    std::optional<T> nested(const Json& value, std::string_view key, std::string_view expected, Read read) {
        if (failure_) return std::nullopt;
        return read_value<T>(value, field(key), expected, read, failure_);
    }

    const Json& object_;
    std::string path_;
    std::optional<std::string> failure_;
};

// Parses the text with the repeat rule and reads its top-level value as the record.
template <typename T, typename Read>
[[nodiscard]] ParseResult<T> read_record(std::string_view text, const JsonRecord& rule, std::string_view expected,
                                         Read read) {
    auto parsed = parse_json_record(text, rule);
    if (!parsed) return parsed.error().message();
    std::optional<std::string> failure;
    auto record = RecordReader::read_value<T>(*parsed, {}, expected, read, failure);
    if (!record) return std::move(*failure);
    return std::move(*record);
}

}  // namespace qm::updater
