/*
 * Each accessor reads one key of the JSON object given at construction and turns a missing
 * required key, a refused null or a wrong kind into a failure text that names the dotted field
 * path. Only the first failure is kept in failure_. After it, required and present return null, so
 * every later read yields its default and records nothing more. Nested records are read by a fresh
 * reader whose failure is copied back into the outer one.
 */
#include "updater/record_reader.h"

#include <limits>

namespace qm::updater {

// With path "data" and key "eventId" this gives "data.eventId"; at the top level the key stands
// alone.
std::string RecordReader::field(std::string_view key) const {
    return path_.empty() ? std::string(key) : fmt::format("{}.{}", path_, key);
}

// A key holding JSON null counts as present here, so the caller's kind check then refuses it as
// the wrong kind.
const Json* RecordReader::required(std::string_view key) {
    if (failure_) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end()) {
        failure_ = fmt::format("missing field `{}`", field(key));
        return nullptr;
    }
    return &*it;
}

// Missing and null are treated alike and record no failure; only a value of the wrong kind fails
// later.
const Json* RecordReader::present(std::string_view key) {
    if (failure_) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
}

void RecordReader::wrong_kind(std::string_view key, const Json& value, std::string_view expected) {
    if (!failure_) failure_ = fmt::format("invalid type: {}, expected {} at `{}`", json_type_name(value), expected, field(key));
}

std::optional<std::string> RecordReader::string_of(std::string_view key, const Json* value) {
    if (!value) return std::nullopt;
    if (!value->is_string()) {
        wrong_kind(key, *value, "a string");
        return std::nullopt;
    }
    return value->get<std::string>();
}

// On any failure the text reads as empty; callers must consult failure() to tell that apart from a
// real "".
std::string RecordReader::text(std::string_view key) { return string_of(key, required(key)).value_or(""); }

std::optional<std::string> RecordReader::optional_text(std::string_view key) { return string_of(key, present(key)); }

bool RecordReader::boolean(std::string_view key) {
    const Json* value = required(key);
    if (!value) return false;
    if (!value->is_boolean()) {
        wrong_kind(key, *value, "a boolean");
        return false;
    }
    return value->get<bool>();
}

// The contains check lets a missing key read false with no failure, while a present null goes on
// to boolean, which refuses it.
bool RecordReader::flag_or_false(std::string_view key) {
    if (failure_ || !object_.contains(key)) return false;
    return boolean(key);
}

std::uint32_t RecordReader::u32(std::string_view key) {
    const Json* value = required(key);
    if (!value) return 0;
    // Negative and fractional numbers are not unsigned and are refused; 4294967296 is unsigned but
    // exceeds the u32 maximum, so it is refused too.
    if (!value->is_number_unsigned() || value->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        wrong_kind(key, *value, "u32");
        return 0;
    }
    return static_cast<std::uint32_t>(value->get<std::uint64_t>());
}

std::optional<std::uint64_t> RecordReader::optional_u64(std::string_view key) {
    const Json* value = present(key);
    if (!value) return std::nullopt;
    // Values past 64 bits arrive as floating point and are refused with the fractions.
    if (!value->is_number_unsigned()) {
        wrong_kind(key, *value, "u64");
        return std::nullopt;
    }
    return value->get<std::uint64_t>();
}

std::optional<std::vector<std::string>> RecordReader::optional_texts(std::string_view key) {
    const Json* value = present(key);
    if (!value) return std::nullopt;
    if (!value->is_array()) {
        wrong_kind(key, *value, "a sequence of strings");
        return std::nullopt;
    }
    std::vector<std::string> texts;
    texts.reserve(value->size());
    for (const Json& element : *value) {
        if (!element.is_string()) {
            wrong_kind(key, element, "a string in the sequence");
            return std::nullopt;
        }
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

}  // namespace qm::updater
