/*
 * Converts the document store's typed values between the in-memory FirestoreValue, the wire form
 * (where each value is a one-member object keyed by its kind name) and plain JSON.
 * deserialize_firestore_value picks the kind by its key and hands the content to read_content,
 * whose array and map readers recurse back into it; serialize_typed_value mirrors that path. Plain
 * JSON goes through firestore_value_to_json, which drops kinds, and json_to_firestore_value, which
 * infers them from JSON types.
 */
#include "firestore/value.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace qm {

namespace {

using Kind = FirestoreValue::Kind;

// This table is indexed by the Kind enumerator's value and searched by
// deserialize_firestore_value, so its eleven names must stay in the enum's order; for example,
// index 2 is both Kind::Integer and integerValue.
constexpr std::array<std::string_view, 11> kKindNames = {
    "nullValue",   "booleanValue", "integerValue",   "doubleValue",   "timestampValue", "stringValue",
    "bytesValue",  "referenceValue", "geoPointValue", "arrayValue",   "mapValue"};

constexpr std::string_view kValueObject = "a Firestore value object";

// The reader's fixed texts for a wrong JSON type, a wrong member count and an unknown kind.
Error wrong_type(const Json& found, std::string_view expected) {
    return make_error("invalid type: {}, expected {}", json_type_name(found), expected);
}

Error unknown_kind(std::string_view key) {
    std::string names;
    // Joins every kind name in backticks, with a comma before each but the first, giving a list
    // like `nullValue`, `booleanValue`, … `mapValue`.
    for (auto name : kKindNames) names += fmt::format("{}`{}`", names.empty() ? "" : ", ", name);
    return make_error("unknown variant `{}`, expected one of {}", key, names);
}

// JSON has no NaN or infinity, so a non-finite double or coordinate is written as null.
Json non_finite_as_null(double d) { return std::isfinite(d) ? Json(d) : Json(nullptr); }

// Covers the five text kinds, integer included. The text is stored as given, without checking
// digits or formats, so an integerValue of "abc" reads fine and fails only in
// firestore_value_to_json.
Result<FirestoreValue> read_string_kind(Kind kind, const Json& content) {
    if (!content.is_string()) return make_error("{} must be a string", kind_name(kind));
    return FirestoreValue::of_text(kind, content.get<std::string>());
}

Result<FirestoreValue> read_geo_point(const Json& content) {
    if (!content.is_object()) return Error("geoPointValue must be an object");
    // Both coordinates must be JSON numbers, integers included; any other members of the object
    // are ignored.
    auto lat = content.find("latitude");
    if (lat == content.end() || !lat->is_number()) return Error("geoPointValue.latitude must be a number");
    auto lon = content.find("longitude");
    if (lon == content.end() || !lon->is_number()) return Error("geoPointValue.longitude must be a number");
    return FirestoreValue::of_geo_point(lat->get<double>(), lon->get<double>());
}

Result<FirestoreValue> read_array(const Json& content) {
    if (!content.is_object()) return Error("arrayValue must be an object");
    auto values = content.find("values");
    std::vector<FirestoreValue> out;
    // A missing or null values member means an empty array, so {"arrayValue":{}} reads as no
    // elements.
    if (values == content.end() || values->is_null()) return FirestoreValue::of_array(std::move(out));
    if (!values->is_array()) return make_error("arrayValue.values must be an array, got: {}", values->dump());
    for (const auto& element : *values) {
        auto read = deserialize_firestore_value(element);
        // The first bad element stops the read. Nested failures stack their prefixes, so an error
        // two arrays deep starts with this text twice.
        if (!read) return make_error("Failed to deserialize array value: {}", read.error().message());
        out.push_back(std::move(*read));
    }
    return FirestoreValue::of_array(std::move(out));
}

// The real store sends an empty map as {"mapValue":{}}, so a missing "fields" is an empty map.
Result<FirestoreValue> read_map(const Json& content) {
    if (!content.is_object()) return Error("mapValue must be an object");
    auto fields = content.find("fields");
    if (fields == content.end()) return FirestoreValue::of_map({});
    // Unlike an array's values, a null fields member is refused here, because null is not an
    // object.
    if (!fields->is_object()) return Error("mapValue.fields must be an object");
    FirestoreFields out;
    for (const auto& [name, member] : fields->items()) {
        auto read = deserialize_firestore_value(member);
        if (!read) return make_error("Failed to deserialize map value: {}", read.error().message());
        out.emplace(name, std::move(*read));
    }
    return FirestoreValue::of_map(std::move(out));
}

Result<FirestoreValue> read_content(Kind kind, const Json& content) {
    // Integer has no case of its own and goes to the default branch, so integerValue content must
    // be a JSON string. doubleValue accepts any JSON number, so 3 reads as 3.0.
    switch (kind) {
        case Kind::Null:
            if (!content.is_null()) return Error("nullValue must be null");
            return FirestoreValue::null();
        case Kind::Boolean:
            if (!content.is_boolean()) return Error("booleanValue must be a boolean");
            return FirestoreValue::of_bool(content.get<bool>());
        case Kind::Double:
            if (!content.is_number()) return Error("doubleValue must be a number");
            return FirestoreValue::of_double(content.get<double>());
        case Kind::GeoPoint: return read_geo_point(content);
        case Kind::Array: return read_array(content);
        case Kind::Map: return read_map(content);
        default: return read_string_kind(kind, content);
    }
}

// A signed 64-bit decimal: an optional sign, then digits only.
std::optional<std::int64_t> read_i64(std::string_view text) {
    // std::from_chars takes a leading minus but no plus, so a plus is stripped by hand. A minus
    // after it is refused, because from_chars would otherwise read "+-5" as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Refuses an empty text (a lone "+" included), a value outside the 64-bit range and trailing
    // characters. So "+42" gives 42, while "12a", " 7" and "9223372036854775808" give none.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

}  // namespace

// Each factory starts from a default null value and sets only the kind and the members that kind
// uses; operator== relies on this by comparing nothing else.
FirestoreValue FirestoreValue::of_bool(bool b) {
    FirestoreValue v;
    v.kind = Kind::Boolean;
    v.boolean = b;
    return v;
}
FirestoreValue FirestoreValue::of_integer(std::string digits) { return of_text(Kind::Integer, std::move(digits)); }
FirestoreValue FirestoreValue::of_double(double d) {
    FirestoreValue v;
    v.kind = Kind::Double;
    v.number = d;
    return v;
}
FirestoreValue FirestoreValue::of_text(Kind k, std::string t) {
    FirestoreValue v;
    v.kind = k;
    v.text = std::move(t);
    return v;
}
FirestoreValue FirestoreValue::of_geo_point(double latitude, double lon) {
    FirestoreValue v;
    v.kind = Kind::GeoPoint;
    v.number = latitude;
    v.longitude = lon;
    return v;
}
FirestoreValue FirestoreValue::of_array(std::vector<FirestoreValue> vs) {
    FirestoreValue v;
    v.kind = Kind::Array;
    v.values = std::move(vs);
    return v;
}
FirestoreValue FirestoreValue::of_map(FirestoreFields fs) {
    FirestoreValue v;
    v.kind = Kind::Map;
    v.fields = std::move(fs);
    return v;
}

bool FirestoreValue::operator==(const FirestoreValue& o) const {
    // Compares only the members the kind uses. Doubles follow IEEE equality, so NaN never equals
    // itself and 0.0 equals -0.0.
    if (kind != o.kind) return false;
    switch (kind) {
        case Kind::Null: return true;
        case Kind::Boolean: return boolean == o.boolean;
        case Kind::Double: return number == o.number;
        case Kind::GeoPoint: return number == o.number && longitude == o.longitude;
        case Kind::Array: return values == o.values;
        case Kind::Map: return fields == o.fields;
        default: return text == o.text;
    }
}

std::string_view kind_name(Kind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

// Writes one value as a one-member object keyed by its kind, so of_integer(5) becomes
// {"integerValue":"5"}. An empty array still writes its values member, as
// {"arrayValue":{"values":[]}}, and an empty map still writes its fields member.
Json serialize_typed_value(const FirestoreValue& v) {
    Json content;
    switch (v.kind) {
        case Kind::Null: content = nullptr; break;
        case Kind::Boolean: content = v.boolean; break;
        case Kind::Double: content = non_finite_as_null(v.number); break;
        case Kind::GeoPoint:
            content = {{"latitude", non_finite_as_null(v.number)}, {"longitude", non_finite_as_null(v.longitude)}};
            break;
        case Kind::Array: {
            Json values = Json::array();
            for (const auto& element : v.values) values.push_back(serialize_typed_value(element));
            content = {{"values", std::move(values)}};
            break;
        }
        case Kind::Map: content = {{"fields", serialize_fields(v.fields)}}; break;
        default: content = v.text; break;
    }
    Json wire = Json::object();
    wire[std::string(kind_name(v.kind))] = std::move(content);
    return wire;
}

Json serialize_fields(const FirestoreFields& fields) {
    Json out = Json::object();
    for (const auto& [name, value] : fields) out[name] = serialize_typed_value(value);
    return out;
}

Result<FirestoreValue> deserialize_firestore_value(const Json& wire) {
    if (!wire.is_object()) return wrong_type(wire, kValueObject);
    // The message reports 0 for an empty object and 2 for any larger count, so an object with
    // three members still reads as length 2.
    if (wire.size() != 1) return make_error("invalid length {}, expected {}", wire.empty() ? 0 : 2, kValueObject);
    auto member = wire.begin();
    const std::string& key = member.key();
    const Json& content = member.value();
    // A linear search; the matching index is cast back to Kind, which relies on the kKindNames
    // order.
    for (std::size_t i = 0; i < kKindNames.size(); ++i)
        if (key == kKindNames[i]) return read_content(static_cast<Kind>(i), content);
    return unknown_kind(key);
}

Result<FirestoreFields> fields_from_json(const Json& fields) {
    if (!fields.is_object()) return wrong_type(fields, "a map");
    FirestoreFields out;
    for (const auto& [name, member] : fields.items()) {
        auto read = deserialize_firestore_value(member);
        // Unlike array and map elements, a failing field's error passes up without a prefix.
        if (!read) return read.error();
        out.emplace(name, std::move(*read));
    }
    return out;
}

Result<FirestoreFields> fields_from_json_text(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return parsed.error();
    return fields_from_json(*parsed);
}

// Timestamps, bytes and references all become plain strings here. A non-finite double becomes 0
// here, while the wire form writes null.
Result<Json> firestore_value_to_json(const FirestoreValue& v) {
    switch (v.kind) {
        case Kind::Null: return Json(nullptr);
        case Kind::Boolean: return Json(v.boolean);
        case Kind::Integer: {
            auto n = read_i64(v.text);
            // Integer text that read_i64 refuses fails the whole conversion, including any
            // enclosing array or map.
            if (!n) return Error("Invalid integer value");
            return Json(*n);
        }
        case Kind::Double: return std::isfinite(v.number) ? Json(v.number) : Json(0);
        case Kind::GeoPoint:
            return Json{{"latitude", non_finite_as_null(v.number)}, {"longitude", non_finite_as_null(v.longitude)}};
        case Kind::Array: {
            Json out = Json::array();
            for (const auto& element : v.values) {
                auto plain = firestore_value_to_json(element);
                if (!plain) return plain;
                out.push_back(std::move(*plain));
            }
            return out;
        }
        case Kind::Map: return firestore_fields_to_json(v.fields);
        default: return Json(v.text);
    }
}

Result<Json> firestore_fields_to_json(const FirestoreFields& fields) {
    Json out = Json::object();
    for (const auto& [name, value] : fields) {
        auto plain = firestore_value_to_json(value);
        if (!plain) return plain;
        out[name] = std::move(*plain);
    }
    return out;
}

FirestoreValue json_to_firestore_value(const Json& plain) {
    // Whole numbers become integers, fractional numbers become doubles, and null or any other
    // unlisted JSON type becomes a null value.
    switch (plain.type()) {
        case Json::value_t::boolean: return FirestoreValue::of_bool(plain.get<bool>());
        case Json::value_t::number_integer: return FirestoreValue::of_integer(plain.get<std::int64_t>());
        case Json::value_t::number_unsigned: {
            auto n = plain.get<std::uint64_t>();
            // Non-negative numbers usually arrive as number_unsigned. Those above the signed
            // 64-bit maximum fall back to a double, so 18446744073709551615 becomes about
            // 1.8447e19 and loses its low digits.
            if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return FirestoreValue::of_double(static_cast<double>(n));
            return FirestoreValue::of_integer(std::to_string(n));
        }
        case Json::value_t::number_float: return FirestoreValue::of_double(plain.get<double>());
        case Json::value_t::string: return FirestoreValue::of_string(plain.get<std::string>());
        case Json::value_t::array: {
            std::vector<FirestoreValue> values;
            for (const auto& element : plain) values.push_back(json_to_firestore_value(element));
            return FirestoreValue::of_array(std::move(values));
        }
        case Json::value_t::object: {
            FirestoreFields fields;
            for (const auto& [name, member] : plain.items()) fields.emplace(name, json_to_firestore_value(member));
            return FirestoreValue::of_map(std::move(fields));
        }
        default: return FirestoreValue::null();
    }
}

Result<FirestoreFields> json_to_firestore_fields(const Json& plain) {
    if (!plain.is_object()) return Error("Top-level value must be an object");
    return json_to_firestore_value(plain).fields;
}

}  // namespace qm
