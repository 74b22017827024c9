/*
 * Checks the Firestore value codec in both directions. The typed wire form is read by
 * deserialize_firestore_value and written by serialize_typed_value, and the plain JSON form is
 * mapped by json_to_firestore_value and firestore_value_to_json. Table-driven cases pin exact
 * error messages, including nested ones whose prefixes stack once per array or map level. Further
 * tests cover the 64-bit integer boundary where plain numbers become doubles, how non-finite
 * doubles are written, whole-record round trips through field maps and text, and the nesting-depth
 * limit of parse_json.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "firestore/value.h"

namespace qm {
namespace {

using Kind = FirestoreValue::Kind;

// One wire-form input paired with the exact message expected when reading it fails.
struct ReadCase {
    const char* wire;
    const char* error;  // empty: it reads
};

// Every reading rule and message of the wire form, the standard reader texts included.
TEST(FirestoreValue, WireFormReadingRules) {
    // A nested failure gets one context prefix per level, so the two-level map case carries the
    // map prefix twice before the inner message. An absent or null arrayValue.values reads as
    // empty, while a null mapValue.fields is refused. integerValue text such as "12a" is accepted
    // at read time and only refused when converted to plain JSON.
    const ReadCase cases[] = {
        {R"({"nullValue":null})", ""},
        {R"({"nullValue":0})", "nullValue must be null"},
        {R"({"booleanValue":"true"})", "booleanValue must be a boolean"},
        {R"({"integerValue":5})", "integerValue must be a string"},
        {R"({"integerValue":"12a"})", ""},
        {R"({"doubleValue":3})", ""},
        {R"({"doubleValue":"NaN"})", "doubleValue must be a number"},
        {R"({"timestampValue":1})", "timestampValue must be a string"},
        {R"({"stringValue":null})", "stringValue must be a string"},
        {R"({"bytesValue":[]})", "bytesValue must be a string"},
        {R"({"referenceValue":{}})", "referenceValue must be a string"},
        {R"({"geoPointValue":[]})", "geoPointValue must be an object"},
        {R"({"geoPointValue":{"longitude":1}})", "geoPointValue.latitude must be a number"},
        {R"({"geoPointValue":{"latitude":1,"longitude":"x"}})", "geoPointValue.longitude must be a number"},
        {R"({"arrayValue":5})", "arrayValue must be an object"},
        {R"({"arrayValue":{}})", ""},
        {R"({"arrayValue":{"values":null}})", ""},
        {R"({"arrayValue":{"values":5}})", "arrayValue.values must be an array, got: 5"},
        {R"({"arrayValue":{"values":[{"nullValue":null},{"booleanValue":"x"}]}})",
         "Failed to deserialize array value: booleanValue must be a boolean"},
        {R"({"mapValue":[]})", "mapValue must be an object"},
        {R"({"mapValue":{}})", ""},
        {R"({"mapValue":{"fields":null}})", "mapValue.fields must be an object"},
        {R"({"mapValue":{"fields":{"a":{"mapValue":{"fields":{"b":{"nullValue":1}}}}}}})",
         "Failed to deserialize map value: Failed to deserialize map value: nullValue must be null"},
        {R"("text")", "invalid type: string, expected a Firestore value object"},
        {R"([])", "invalid type: sequence, expected a Firestore value object"},
        {R"({})", "invalid length 0, expected a Firestore value object"},
        {R"({"stringValue":"a","integerValue":"1"})", "invalid length 2, expected a Firestore value object"},
        {R"({"floatValue":1})",
         "unknown variant `floatValue`, expected one of `nullValue`, `booleanValue`, `integerValue`, `doubleValue`, "
         "`timestampValue`, `stringValue`, `bytesValue`, `referenceValue`, `geoPointValue`, `arrayValue`, `mapValue`"},
    };
    for (const auto& c : cases) {
        auto read = deserialize_firestore_value(Json::parse(c.wire));
        // Only the first character is tested, so an empty error string marks a case that must
        // read.
        if (*c.error) {
            ASSERT_FALSE(read.ok()) << c.wire;
            EXPECT_EQ(read.error().message(), c.error) << c.wire;
        } else {
            // gtest evaluates the streamed message only when the expectation fails, so
            // read.error() is reached only for a failed read.
            EXPECT_TRUE(read.ok()) << c.wire << ": " << read.error().message();
        }
    }
}

// Empty map and array wire objects read as empty containers. Writing them back emits the member,
// fields:{} or values:[], instead of the bare object. A doubleValue written as the JSON integer 3
// still reads as Double 3.0.
TEST(FirestoreValue, EmptyFormsReadAsEmptyAndWriteBackWithTheirMember) {
    auto map = deserialize_firestore_value(Json::parse(R"({"mapValue":{}})"));
    ASSERT_TRUE(map.ok());
    EXPECT_EQ(*map, FirestoreValue::of_map({}));
    auto array = deserialize_firestore_value(Json::parse(R"({"arrayValue":{}})"));
    ASSERT_TRUE(array.ok());
    EXPECT_EQ(*array, FirestoreValue::of_array({}));
    EXPECT_EQ(serialize_typed_value(*map), Json::parse(R"({"mapValue":{"fields":{}}})"));
    EXPECT_EQ(serialize_typed_value(*array), Json::parse(R"({"arrayValue":{"values":[]}})"));
    auto three = deserialize_firestore_value(Json::parse(R"({"doubleValue":3})"));
    ASSERT_TRUE(three.ok());
    EXPECT_EQ(three->kind, Kind::Double);
    EXPECT_EQ(three->number, 3.0);
}

TEST(FirestoreValue, PlainNumbersAtTheIntegerEdges) {
    struct Case {
        const char* json;
        Kind kind;
        const char* text;
    };
    const Case cases[] = {
        {"10", Kind::Integer, "10"},
        {"-5", Kind::Integer, "-5"},
        {"0", Kind::Integer, "0"},
        {"9223372036854775807", Kind::Integer, "9223372036854775807"},
        {"-9223372036854775808", Kind::Integer, "-9223372036854775808"},
        {"9223372036854775808", Kind::Double, ""},
        {"18446744073709551615", Kind::Double, ""},
        {"1.0", Kind::Double, ""},
        {"1e2", Kind::Double, ""},
    };
    for (const auto& c : cases) {
        auto v = json_to_firestore_value(Json::parse(c.json));
        EXPECT_EQ(v.kind, c.kind) << c.json;
        if (c.kind == Kind::Integer) {
            EXPECT_EQ(v.text, c.text);
        }
    }
    // Integer values carry their digits as text, so converting back to plain JSON must parse them.
    // A leading plus is accepted. Overflow past either int64 end, stray characters, empty text, a
    // leading space, a lone sign or two signs all fail with the same message.
    struct Back {
        const char* digits;
        bool reads;
    };
    const Back backs[] = {{"9223372036854775807", true}, {"-9223372036854775808", true}, {"+7", true},
                          {"9223372036854775808", false}, {"-9223372036854775809", false}, {"12a", false},
                          {"", false}, {" 1", false}, {"-", false}, {"+-1", false}};
    for (const auto& b : backs) {
        auto plain = firestore_value_to_json(FirestoreValue::of_integer(std::string(b.digits)));
        EXPECT_EQ(plain.ok(), b.reads) << b.digits;
        if (!plain.ok()) {
            EXPECT_EQ(plain.error().message(), "Invalid integer value");
        }
    }
    // The most negative int64 comes back as that exact integer, not as a double.
    EXPECT_EQ(*firestore_value_to_json(FirestoreValue::of_integer("-9223372036854775808")),
              Json(std::numeric_limits<std::int64_t>::min()));
}

// The wire form writes NaN and infinity as JSON null, inside a geo point too, whereas the plain
// form turns NaN into 0.
TEST(FirestoreValue, NonFiniteDoublesDifferBetweenWireAndPlain) {
    auto nan = FirestoreValue::of_double(std::nan(""));
    EXPECT_EQ(serialize_typed_value(nan), Json::parse(R"({"doubleValue":null})"));
    EXPECT_EQ(*firestore_value_to_json(nan), Json(0));
    auto geo = FirestoreValue::of_geo_point(INFINITY, 2.5);
    EXPECT_EQ(serialize_typed_value(geo), Json::parse(R"({"geoPointValue":{"latitude":null,"longitude":2.5}})"));
}

// A record holding each plain JSON kind goes to fields, to wire text, back to fields and back to
// plain JSON, and must compare equal at each step. The timestamp-shaped string stays a String
// rather than being promoted to a timestamp.
TEST(FirestoreValue, RecordRoundTripsThroughFieldsAndWire) {
    Json record = Json::parse(R"({"s":"2025-01-01T00:00:00Z","n":-3,"f":1.5,"b":true,"z":null,
                                  "a":[1,"x",[]],"m":{"inner":{}}})");
    auto fields = json_to_firestore_fields(record);
    ASSERT_TRUE(fields.ok());
    EXPECT_EQ(fields->at("s").kind, Kind::String);
    auto text = serialize_fields(*fields).dump();
    auto read = fields_from_json_text(text);
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(*read, *fields);
    EXPECT_EQ(*firestore_fields_to_json(*read), record);
    // A top level that is not an object is refused before any field is read.
    EXPECT_EQ(json_to_firestore_fields(Json::array()).error().message(), "Top-level value must be an object");
}

// Duplicate keys in field text keep the later value. A non-object top level, malformed text and a
// bad inner value each fail; the last keeps the inner reader's message unchanged.
TEST(FirestoreValue, FieldsFromTextAcceptWhatFieldsFromJsonAccept) {
    auto later = fields_from_json_text(R"({"a":{"stringValue":"1"},"a":{"stringValue":"2"}})");
    ASSERT_TRUE(later.ok());
    EXPECT_EQ(later->at("a").text, "2");
    EXPECT_EQ(fields_from_json_text(R"(["x"])").error().message(), "invalid type: sequence, expected a map");
    EXPECT_FALSE(fields_from_json_text(R"({"a":)").ok());
    EXPECT_EQ(fields_from_json_text(R"({"a":{"nullValue":1}})").error().message(), "nullValue must be null");
}

// Depth counts structural brackets only: exactly kMaxJsonDepth nested arrays parse, one more is
// refused, and brackets inside a string value do not count.
TEST(FirestoreValue, NestingDeeperThanTheLimitIsRefused) {
    auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "[";
        for (int i = 0; i < depth; ++i) text += "]";
        return text;
    };
    EXPECT_TRUE(parse_json(nested(kMaxJsonDepth)).ok());
    EXPECT_FALSE(parse_json(nested(kMaxJsonDepth + 1)).ok());
    EXPECT_TRUE(parse_json(R"({"a":")" + nested(100) + R"("})").ok());  // brackets inside a string
}

}  // namespace
}  // namespace qm
