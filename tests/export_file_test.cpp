/*
 * Tests the export file in three steps. Entries are built from stored mappings at a given time,
 * written as JSON with sorted keys and two-space indenting, and read back from such text with
 * strict checks. Sensitive mappings carry their encrypted bytes as hex and an is_encrypted flag
 * instead of plaintext. The last test covers the proposed file name, made from a sanitised
 * computer name and a timestamp.
 */
#include <gtest/gtest.h>

#include <regex>

#include "export_file.h"
#include "platform/sim/desktop.h"

namespace qm {
namespace {

// Builds a plain, non-sensitive mapping with format 0 and no encrypted bytes, with the first field
// fixed at 1.
StoredMapping ordinary(std::string trigger, std::string text, std::optional<std::int64_t> updated_at) {
    return {1, std::move(trigger), 0, std::move(text), std::nullopt, false, updated_at};
}

TEST(ExportFileTest, WritesTheExactFormOfOrdinaryAndSensitiveEntries) {
    StoredMapping sensitive{2, "pw", 3, std::nullopt, Bytes{0x0a, 0xff, 0x10}, true, 1'700'000'100};
    // Times are written in UTC: 1,700,000,000 s is 22:13:20, +100 s gives 22:15:00, and
    // 1,700,000,200,500 ms gives 22:16:40.500. Only the export date keeps milliseconds, only the
    // sensitive entry gets is_encrypted and hex bytes, and the text has no final newline.
    auto file = build_export_file({ordinary("omw", "on my way", 1'700'000'000), sensitive},
                                  WallTime(std::chrono::milliseconds(1'700'000'200'500)));
    EXPECT_EQ(write_export_file(file).value(),
              "{\n"
              "  \"export_date\": \"2023-11-14T22:16:40.500+00:00\",\n"
              "  \"mappings\": [\n"
              "    {\n"
              "      \"is_sensitive\": false,\n"
              "      \"replacement_format\": 0,\n"
              "      \"replacement_plaintext\": \"on my way\",\n"
              "      \"trigger\": \"omw\",\n"
              "      \"updated_at\": \"2023-11-14T22:13:20+00:00\"\n"
              "    },\n"
              "    {\n"
              "      \"is_encrypted\": true,\n"
              "      \"is_sensitive\": true,\n"
              "      \"replacement_encrypted\": \"0aff10\",\n"
              "      \"replacement_format\": 3,\n"
              "      \"trigger\": \"pw\",\n"
              "      \"updated_at\": \"2023-11-14T22:15:00+00:00\"\n"
              "    }\n"
              "  ]\n"
              "}");
}

TEST(ExportFileTest, MissingPartsOfAStoredMappingBecomeTheirDefaults) {
    WallTime now = from_unix_seconds(1'700'000'000);
    StoredMapping no_bytes{3, "s", 0, std::nullopt, std::nullopt, true, std::nullopt};
    auto file = build_export_file({ordinary("a", "", INT64_MAX), no_bytes, ordinary("q\"\n\\", "\x01", 0)}, now);
    // INT64_MAX cannot be a date, so the entry takes the export date, 22:13:20 from 1,700,000,000
    // s.
    EXPECT_EQ(file.mappings[0].updated_at, "2023-11-14T22:13:20+00:00") << "out of range: the export date";
    EXPECT_EQ(file.mappings[1].updated_at, file.export_date) << "none: the export date";
    // A sensitive mapping without bytes exports an empty hex string.
    EXPECT_EQ(file.mappings[1].replacement_encrypted, "");
    EXPECT_EQ(file.mappings[2].updated_at, "1970-01-01T00:00:00+00:00");
    auto text = write_export_file(file).value();
    EXPECT_NE(text.find(R"("trigger": "q\"\n\\")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("replacement_plaintext": "\u0001")"), std::string::npos) << text;
    // With no export date the key is left out entirely, and an empty list prints as [].
    EXPECT_EQ(write_export_file({std::nullopt, {}}).value(), "{\n  \"mappings\": []\n}");
    ExportMappingEntry bad;
    bad.trigger = "\xff";
    EXPECT_FALSE(write_export_file({std::nullopt, {bad}}).ok()) << "not UTF-8";
}

TEST(ExportFileTest, ReadsWhatItWrites) {
    auto file = build_export_file({ordinary("omw", "on my way \xE2\x9C\x93", 5),
                                   {2, "pw", 255, std::nullopt, Bytes{1, 2}, true, 6}},
                                  from_unix_seconds(7));
    // Writing and then reading must give back an equal file, including non-ASCII text and format
    // 255, the largest allowed.
    EXPECT_EQ(read_export_file(write_export_file(file).value()).value(), file);
}

struct ReadCase {
    const char* name;
    const char* text;
    bool readable;
};

TEST(ExportFileTest, ReadsStrictly) {
    // Accepted: null for optional fields, unknown keys (whose contents are not checked for
    // repeats) and trailing white space. Rejected: repeated known keys, missing or non-array
    // mappings, a trigger that is not a string, a format that is not a whole number from 0 to 255,
    // null or non-boolean flags, and any text after the object.
    const ReadCase cases[] = {
        {"minimal", R"({"mappings":[{"trigger":"a"}]})", true},
        {"nulls for optional fields",
         R"({"export_date":null,"mappings":[{"trigger":"a","replacement_plaintext":null,"replacement_encrypted":null,"is_encrypted":null,"updated_at":null}]})",
         true},
        {"unknown keys skipped, repeats inside them too", R"({"x":{"a":1,"a":2},"mappings":[{"trigger":"a","y":[]}]})", true},
        {"white space after the object", "{\"mappings\":[]} \n\t", true},
        {"format 255", R"({"mappings":[{"trigger":"a","replacement_format":255}]})", true},
        {"key twice in the file", R"({"mappings":[],"mappings":[]})", false},
        {"key twice in an entry", R"({"mappings":[{"trigger":"a","trigger":"b"}]})", false},
        {"no mappings", R"({"export_date":"2023-01-01T00:00:00+00:00"})", false},
        {"mappings null", R"({"mappings":null})", false},
        {"mappings an object", R"({"mappings":{}})", false},
        {"entry without trigger", R"({"mappings":[{"replacement_plaintext":"x"}]})", false},
        {"entry not an object", R"({"mappings":["a"]})", false},
        {"trigger a number", R"({"mappings":[{"trigger":1}]})", false},
        {"trigger null", R"({"mappings":[{"trigger":null}]})", false},
        {"format 1.0", R"({"mappings":[{"trigger":"a","replacement_format":1.0}]})", false},
        {"format 256", R"({"mappings":[{"trigger":"a","replacement_format":256}]})", false},
        {"format -1", R"({"mappings":[{"trigger":"a","replacement_format":-1}]})", false},
        {"format null", R"({"mappings":[{"trigger":"a","replacement_format":null}]})", false},
        {"is_sensitive null", R"({"mappings":[{"trigger":"a","is_sensitive":null}]})", false},
        {"is_sensitive a string", R"({"mappings":[{"trigger":"a","is_sensitive":"true"}]})", false},
        {"is_encrypted a number", R"({"mappings":[{"trigger":"a","is_encrypted":1}]})", false},
        {"plaintext a number", R"({"mappings":[{"trigger":"a","replacement_plaintext":5}]})", false},
        {"export_date a number", R"({"export_date":1,"mappings":[]})", false},
        {"text after the object", R"({"mappings":[]} x)", false},
        {"a second object", R"({"mappings":[]}{})", false},
        {"an array", R"([])", false},
        {"not JSON", "mappings", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_export_file(c.text).ok(), c.readable) << c.name;
    }
    auto read = read_export_file(R"({"mappings":[{"trigger":"a","is_sensitive":true,"replacement_encrypted":"ab"}]})");
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->export_date, std::nullopt);
    // Fields absent from the text read back as nullopt, and replacement_format defaults to 0.
    EXPECT_EQ(read->mappings.at(0), (ExportMappingEntry{"a", std::nullopt, "ab", 0, true, std::nullopt, std::nullopt}));
}

TEST(ExportFileTest, ProposedNameUsesTheSanitisedComputerName) {
    EXPECT_EQ(sanitise_computer_name(R"(a\b/c:d*e?f"g<h>i|j.k)"), "a_b_c_d_e_f_g_h_i_j.k");
    auto& process = platform::sim::desktop().process();
    const std::regex tail(R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.json)");
    struct Case {
        std::optional<std::string> computername, hostname;
        const char* prefix;
    };
    // COMPUTERNAME wins over HOSTNAME. A value that is not valid UTF-8 counts as unset, and with
    // neither variable set the name uses unknown.
    const Case cases[] = {
        {"A:B", "host", "quillmate-A_B-data-"},
        {std::nullopt, "box", "quillmate-box-data-"},
        {"\xff", "box", "quillmate-box-data-"},  // not Unicode: counts as missing
        {std::nullopt, std::nullopt, "quillmate-unknown-data-"},
    };
    for (const auto& c : cases) {
        // Both variables are set or removed in every round, so one case's values cannot leak into
        // the next.
        for (auto [name, value] : {std::pair{"COMPUTERNAME", c.computername}, std::pair{"HOSTNAME", c.hostname}}) {
            if (value) process.set_env(name, *value);
            else process.unset_env(name);
        }
        std::string proposed = proposed_export_file_name(from_unix_seconds(1'700'000'000));
        ASSERT_TRUE(proposed.starts_with(c.prefix)) << proposed;
        // After the prefix comes a date and a time joined by an underscore, each using hyphens,
        // and then a .json ending.
        EXPECT_TRUE(std::regex_match(proposed.substr(std::string_view(c.prefix).size()), tail)) << proposed;
    }
}

}  // namespace
}  // namespace qm
