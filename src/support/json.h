#pragma once
// JSON helpers over nlohmann-json.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace qm {

using Json = nlohmann::json;                // keys in alphabetical order
using OrderedJson = nlohmann::ordered_json;  // keys in insertion order

// Parses JSON text, refusing an object that repeats a key ("duplicate field `name`").
[[nodiscard]] Result<Json> parse_json_strict(std::string_view text);
[[nodiscard]] Result<OrderedJson> parse_ordered_json_strict(std::string_view text);
// Parses JSON text; a repeated key keeps its last value.
[[nodiscard]] Result<Json> parse_json(std::string_view text);

// The JSON type name used in error texts ("string", "integer", "map", ...).
[[nodiscard]] std::string json_type_name(const Json& value);

}  // namespace qm
