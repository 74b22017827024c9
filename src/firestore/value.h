#pragma once
// The document store's typed values: the in-memory form, its wire form, and plain JSON.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/result.h"

namespace qm {

struct FirestoreValue;
using FirestoreFields = std::map<std::string, FirestoreValue>;

struct FirestoreValue {
    // In the order of the wire keys; kind_name() gives the key.
    enum class Kind { Null, Boolean, Integer, Double, Timestamp, String, ByteString, Reference, GeoPoint, Array, Map };

    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;        // Double; also the latitude of a GeoPoint
    double longitude = 0;     // GeoPoint
    std::string text;         // Integer, Timestamp, String, ByteString, Reference
    std::vector<FirestoreValue> values;  // Array
    FirestoreFields fields;              // Map

    static FirestoreValue null() { return {}; }
    static FirestoreValue of_bool(bool b);
    static FirestoreValue of_integer(std::string digits);
    static FirestoreValue of_integer(std::int64_t n) { return of_integer(std::to_string(n)); }
    static FirestoreValue of_double(double d);
    static FirestoreValue of_text(Kind kind, std::string text);
    static FirestoreValue of_string(std::string text) { return of_text(Kind::String, std::move(text)); }
    static FirestoreValue of_geo_point(double latitude, double longitude);
    static FirestoreValue of_array(std::vector<FirestoreValue> values);
    static FirestoreValue of_map(FirestoreFields fields);

    [[nodiscard]] bool is_string() const { return kind == Kind::String; }
    bool operator==(const FirestoreValue& other) const;
};

[[nodiscard]] std::string_view kind_name(FirestoreValue::Kind kind);

// Nesting deeper than this is refused when reading text.

[[nodiscard]] Json serialize_typed_value(const FirestoreValue& value);
[[nodiscard]] Result<FirestoreValue> deserialize_firestore_value(const Json& wire);
[[nodiscard]] Result<FirestoreFields> fields_from_json(const Json& fields);
// Reads a whole fields object from text; a repeated member name keeps the later value.
[[nodiscard]] Result<FirestoreFields> fields_from_json_text(std::string_view text);
// Wire form of a whole fields map, as the "fields" member of a document.
[[nodiscard]] Json serialize_fields(const FirestoreFields& fields);

[[nodiscard]] Result<Json> firestore_value_to_json(const FirestoreValue& value);
[[nodiscard]] Result<Json> firestore_fields_to_json(const FirestoreFields& fields);
[[nodiscard]] FirestoreValue json_to_firestore_value(const Json& plain);
[[nodiscard]] Result<FirestoreFields> json_to_firestore_fields(const Json& plain);


}  // namespace qm
