#pragma once
// JSON helpers over nlohmann-json. Every parse refuses nesting deeper than kMaxJsonDepth, so any
// value they return can be walked recursively, and no error text quotes the input.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace qm {

using Json = nlohmann::json;                // keys in alphabetical order
using OrderedJson = nlohmann::ordered_json;  // keys in insertion order

inline constexpr std::size_t kMaxJsonDepth = 64;

// Parses JSON text, refusing an object that repeats a key ("duplicate field `name`").
[[nodiscard]] Result<Json> parse_json_strict(std::string_view text);
[[nodiscard]] Result<OrderedJson> parse_ordered_json_strict(std::string_view text);
// Parses JSON text; a repeated key keeps its last value.
[[nodiscard]] Result<Json> parse_json(std::string_view text);

// An object read as a record: none of its own keys may repeat, while inside the values it holds
// repeats are not looked for, except in the records named by `lists` (keys whose arrays hold them)
// and by `members` (keys whose objects are records themselves).
struct JsonRecord {
    std::vector<std::pair<std::string, const JsonRecord*>> lists{};
    std::vector<std::pair<std::string, const JsonRecord*>> members{};
};
// Parses JSON text whose top-level object, when it is one, is the record `root`.
[[nodiscard]] Result<Json> parse_json_record(std::string_view text, const JsonRecord& root);

// The JSON type name used in error texts ("string", "integer", "map", ...).
[[nodiscard]] std::string json_type_name(const Json& value);

}  // namespace qm
