// The update service's records: the strict reading rules, the stored form of a release, the
// error texts and the diagnostic forms.

#include <gtest/gtest.h>

#include "fakes/update_service_fake.h"
#include "updater/update_records.h"

namespace qm::updater {
namespace {

// The required keys of a release, then `extra` members.
std::string info_text(const std::string& extra = "") {
    // The extra text goes inside the object just before its closing brace, so it must start with a
    // comma; left empty, it gives a minimal readable release.
    return R"({"version":"1.0.80","downloadUrl":"https://d/q.exe","sha256Checksum":"ab","signatureType":"authenticode",)"
           R"("releaseDate":"2026-03-01","changelog":"c")" +
           extra + "}";
}

// Returns the failure text, or an empty string when parsing succeeded, so the result can be
// streamed into a test message either way.
template <typename T>
std::string failure_of(const ParseResult<T>& parsed) {
    const auto* failure = std::get_if<std::string>(&parsed);
    return failure ? *failure : "";
}

// Serves the response readings as well as the release ones.
struct InfoCase {
    const char* name;
    std::string text;
    bool readable;
    std::string failure_part;  // a piece of the failure text, when unreadable
};

// T cannot be deduced from the arguments and must be given explicitly. A case passes when the
// variant holds T exactly as readable says. An unreadable case also needs failure_part inside the
// failure text; an empty part is found in any text, so such cases only require a failure.
template <typename T, typename Parse, std::size_t N>
void expect_readings(Parse parse, const InfoCase (&cases)[N]) {
    for (const auto& c : cases) {
        auto parsed = parse(c.text);
        std::string failure = failure_of(parsed);
        EXPECT_EQ(std::holds_alternative<T>(parsed), c.readable) << c.name << ": " << failure;
        if (!c.readable) {
            EXPECT_NE(failure.find(c.failure_part), std::string::npos) << c.name << ": " << failure;
        }
    }
}

TEST(UpdateInfoReading, FollowsTheStrictRules) {
    // Unknown keys are ignored with any value, even duplicates inside them, and "Version" counts
    // as unknown because keys match by case. A repeated known key fails at any depth. fileSize
    // accepts null and integers from 0 to 2^64-1, but not 1.0 or text. isCritical rejects null.
    // Input must be one value with only white space around it. The "too deep" case nests 70 arrays
    // and fails with a message mentioning depth.
    const InfoCase cases[] = {
        {"only the required keys", info_text(), true, ""},
        {"white space around", " \n\t" + info_text() + " \r\n", true, ""},
        {"unknown key with any value", info_text(R"(,"extra":{"a":1,"a":2},"more":[null])"), true, ""},
        {"isCritical null", info_text(R"(,"isCritical":null)"), false, "expected a boolean at `isCritical`"},
        {"isCritical text", info_text(R"(,"isCritical":"true")"), false, "isCritical"},
        {"fileSize null", info_text(R"(,"fileSize":null)"), true, ""},
        {"fileSize 2^64-1", info_text(R"(,"fileSize":18446744073709551615)"), true, ""},
        {"fileSize 2^64", info_text(R"(,"fileSize":18446744073709551616)"), false, "expected u64 at `fileSize`"},
        {"fileSize negative", info_text(R"(,"fileSize":-1)"), false, "expected u64"},
        {"fileSize fraction", info_text(R"(,"fileSize":1.5)"), false, "floating point, expected u64"},
        {"fileSize 1.0", info_text(R"(,"fileSize":1.0)"), false, "expected u64"},
        {"fileSize text", info_text(R"(,"fileSize":"12")"), false, "string, expected u64"},
        {"duplicate key", info_text(R"(,"version":"1.0.81")"), false, "duplicate field `version`"},
        {"duplicate in notes", info_text(R"(,"releaseNotes":{"features":[],"features":[]})"), false,
         "duplicate field `features`"},
        {"notes list with a number", info_text(R"(,"releaseNotes":{"security":["a",1]})"), false,
         "releaseNotes.security"},
        {"notes not an object", info_text(R"(,"releaseNotes":[])"), false, "expected struct ReleaseNotes"},
        {"required text null", R"({"version":null})", false, "version"},
        {"version a number", R"({"version":80})", false, "expected a string at `version`"},
        {"key case matters", info_text(R"(,"Version":"x")"), true, ""},
        {"trailing characters", info_text() + " x", false, ""},
        {"two objects", info_text() + info_text(), false, ""},
        {"empty text", "", false, ""},
        {"an array", "[]", false, "expected struct UpdateInfo"},
        {"too deep", info_text(R"(,"x":)" + std::string(70, '[') + std::string(70, ']')), false, "deeper"},
    };
    // parse_update_info is passed as the Parse callable, with UpdateInfo as the type a success
    // must hold.
    expect_readings<UpdateInfo>(parse_update_info, cases);
}

// Removes each required key in turn from a complete release. The failure must equal exactly
// "missing field" and the key, with no path prefix, unlike the nested response cases.
TEST(UpdateInfoReading, EachRequiredKeyIsNeeded) {
    for (const char* key : {"version", "downloadUrl", "sha256Checksum", "signatureType", "releaseDate", "changelog"}) {
        Json info = fakes::release_json("1.0.80");
        info.erase(key);
        EXPECT_EQ(failure_of(parse_update_info(info.dump())), fmt::format("missing field `{}`", key));
    }
}

// An absent optional member stays empty, while a present empty list is kept as an empty list.
// Example: "features":[] reads as an empty vector but missing bugfixes reads as nullopt; missing
// isCritical reads as false.
TEST(UpdateInfoReading, AbsentIsNotEmpty) {
    auto parsed = parse_update_info(info_text(R"(,"releaseNotes":{"features":[],"deprecated":["x"]},"fileSize":7)"));
    ASSERT_TRUE(std::holds_alternative<UpdateInfo>(parsed)) << failure_of(parsed);
    const auto& info = std::get<UpdateInfo>(parsed);
    EXPECT_FALSE(info.is_critical);
    EXPECT_EQ(info.file_size, 7u);
    ASSERT_TRUE(info.release_notes);
    EXPECT_EQ(info.release_notes->features, std::vector<std::string>{});
    EXPECT_EQ(info.release_notes->bugfixes, std::nullopt);
    EXPECT_EQ(info.release_notes->deprecated, std::vector<std::string>{"x"});

    // An empty notes object still yields an engaged release_notes equal to a default ReleaseNotes.
    auto empty_notes = parse_update_info(info_text(R"(,"releaseNotes":{})"));
    ASSERT_TRUE(std::holds_alternative<UpdateInfo>(empty_notes));
    EXPECT_EQ(std::get<UpdateInfo>(empty_notes).release_notes, ReleaseNotes{});
}

// The written form has no spaces and all twelve members in a fixed order that puts the optional
// ones between the required ones. Absent values are written as null, and quotes and newlines in
// text are escaped.
TEST(UpdateInfoWriting, CompactAllKeysInOrderAndReadsBack) {
    UpdateInfo bare;
    bare.version = "1.0.80";
    bare.download_url = "https://d/q.exe";
    bare.sha256_checksum = "ab";
    bare.signature_type = "none";
    bare.release_date = "2026-03-01";
    bare.changelog = "line \"one\"\nline two";
    EXPECT_EQ(write_update_info(bare),
              R"({"version":"1.0.80","downloadUrl":"https://d/q.exe","sha256Checksum":"ab","signatureType":"none",)"
              R"("certificateThumbprint":null,"gpgSignatureUrl":null,"fileSize":null,"releaseDate":"2026-03-01",)"
              R"("changelog":"line \"one\"\nline two","isCritical":false,"securityAdvisory":null,"releaseNotes":null})");
    // Parsing the written text gives back an equal record.
    EXPECT_EQ(std::get<UpdateInfo>(parse_update_info(write_update_info(bare))), bare);

    // Sets every optional member: the largest u64 size, non-ASCII advisory text, and notes that
    // mix present, empty and absent lists.
    UpdateInfo full = bare;
    full.certificate_thumbprint = "AB12";
    full.gpg_signature_url = "https://d/q.sig";
    full.file_size = 18446744073709551615u;
    full.is_critical = true;
    full.security_advisory = "é advisory";
    full.release_notes = ReleaseNotes{std::vector<std::string>{"f"}, std::nullopt, std::vector<std::string>{},
                                      std::nullopt, std::vector<std::string>{"d1", "d2"}};
    std::string written = write_update_info(full);
    // The u64 maximum is written as plain integer digits, with no exponent or fraction.
    EXPECT_NE(written.find(R"("fileSize":18446744073709551615,)"), std::string::npos);
    // Notes members are written in a fixed order, with absent lists as null and empty lists as [].
    EXPECT_NE(written.find(R"("releaseNotes":{"features":["f"],"bugfixes":null,"security":[],"breaking":null,)"
                           R"("deprecated":["d1","d2"]}})"),
              std::string::npos)
        << written;
    // The round trip keeps the non-ASCII text and the difference between empty and absent lists.
    EXPECT_EQ(std::get<UpdateInfo>(parse_update_info(written)), full);
}

// data_members go inside data before its closing brace and outer goes after it at the top level;
// both must start with a comma. nextCheckInHours is left for each case to supply.
std::string response_text(const std::string& data_members, const std::string& outer = "") {
    return R"({"success":true,"data":{"updateAvailable":false,"forceUpdate":false,"forceRollback":false,)"
           R"("currentVersionBlocked":false,"maintenanceMode":false,"currentVersion":"1.0.79","latestVersion":"1.0.79")" +
           data_members + "}" + outer + "}";
}

TEST(UpdateCheckResponseReading, FollowsTheStrictRules) {
    // nextCheckInHours is a required u32. Missing or wrong-typed members are named by their dotted
    // path from the top, such as data.update.downloadUrl, while a duplicate is named only by its
    // key. An update of null reads as absent, but a data of null fails.
    const InfoCase cases[] = {
        {"hours 0", response_text(R"(,"nextCheckInHours":0)"), true, ""},
        {"hours 2^32-1", response_text(R"(,"nextCheckInHours":4294967295)"), true, ""},
        {"hours 2^32", response_text(R"(,"nextCheckInHours":4294967296)"), false, "expected u32 at `data.nextCheckInHours`"},
        {"hours negative", response_text(R"(,"nextCheckInHours":-1)"), false, "u32"},
        {"hours missing", response_text(""), false, "missing field `data.nextCheckInHours`"},
        {"extra keys", response_text(R"(,"nextCheckInHours":1,"new":true)", R"(,"other":{"x":1,"x":2})"), true, ""},
        {"update null", response_text(R"(,"nextCheckInHours":1,"update":null)"), true, ""},
        {"update bad", response_text(R"(,"nextCheckInHours":1,"update":{"version":"1"})"), false,
         "missing field `data.update.downloadUrl`"},
        {"duplicate in data", response_text(R"(,"nextCheckInHours":1,"nextCheckInHours":2)"), false,
         "duplicate field `nextCheckInHours`"},
        {"duplicate at top", response_text(R"(,"nextCheckInHours":1)", R"(,"success":true)"), false,
         "duplicate field `success`"},
        {"no data", R"({"success":false})", false, "missing field `data`"},
        {"data null", R"({"success":true,"data":null})", false, "expected struct UpdateCheckData"},
        {"not an object", R"("text")", false, "expected struct UpdateCheckResponse"},
        {"flag missing", R"({"success":true,"data":{"nextCheckInHours":1}})", false, "missing field `data.updateAvailable`"},
    };
    expect_readings<UpdateCheckResponse>(parse_update_check_response, cases);

    // A complete release is nested as update, and requestId is a top-level member read into
    // request_id.
    auto parsed = parse_update_check_response(
        response_text(R"(,"nextCheckInHours":6,"update":)" + fakes::release_json("1.0.80").dump(), R"(,"requestId":"r")"));
    ASSERT_TRUE(std::holds_alternative<UpdateCheckResponse>(parsed)) << failure_of(parsed);
    const auto& response = std::get<UpdateCheckResponse>(parsed);
    EXPECT_EQ(response.data.next_check_in_hours, 6u);
    EXPECT_EQ(response.request_id, "r");
    ASSERT_TRUE(response.data.update);
    EXPECT_EQ(response.data.update->version, "1.0.80");
}

// Only success is required, and a record with just success false equals a default
// ApiErrorResponse. A numeric code fails with a message naming `code`, and a top-level array fails
// as not a record.
TEST(ApiErrorResponseReading, OnlySuccessIsRequired) {
    auto only_success = parse_api_error_response(R"({"success":false})");
    ASSERT_TRUE(std::holds_alternative<ApiErrorResponse>(only_success));
    EXPECT_EQ(std::get<ApiErrorResponse>(only_success), ApiErrorResponse{});
    EXPECT_EQ(failure_of(parse_api_error_response(R"({"error":"x"})")), "missing field `success`");
    EXPECT_NE(failure_of(parse_api_error_response(R"({"success":false,"code":5})")).find("`code`"), std::string::npos);
    EXPECT_NE(failure_of(parse_api_error_response("[1]")).find("expected struct ApiErrorResponse"), std::string::npos);
}

// display() is the user-facing form: a kind label, then the text. describe() is the diagnostic
// form: the kind name with the quoted text in parentheses, or a braced record of expected and
// actual for the two mismatch kinds.
TEST(UpdateErrorTexts, DisplayAndDiagnosticForms) {
    using Kind = UpdateError::Kind;
    struct Case {
        UpdateError error;
        const char* display;
        const char* diagnostic;
    };
    // make takes a kind and one text, and mismatch takes the expected value before the actual one.
    const Case cases[] = {
        {UpdateError::make(Kind::Network, "n"), "Network error: n", R"(Network("n"))"},
        {UpdateError::make(Kind::Api, "a"), "API error: a", R"(Api("a"))"},
        {UpdateError::mismatch(Kind::ChecksumMismatch, "e", "g"), "Checksum mismatch: expected e, got g",
         R"(ChecksumMismatch { expected: "e", actual: "g" })"},
        {UpdateError::make(Kind::SignatureInvalid, "s"), "Signature verification failed: s", R"(SignatureInvalid("s"))"},
        {UpdateError::mismatch(Kind::CertificateMismatch, "e", "g"), "Certificate mismatch: expected e, got g",
         R"(CertificateMismatch { expected: "e", actual: "g" })"},
        {UpdateError::make(Kind::Io, "No such file"), "I/O error: No such file", R"(Io("No such file"))"},
        {UpdateError::make(Kind::UpdateCheckFailed, "u"), "Update check failed: u", R"(UpdateCheckFailed("u"))"},
        {UpdateError::make(Kind::DownloadFailed, "d"), "Download failed: d", R"(DownloadFailed("d"))"},
        {UpdateError::make(Kind::JsonError, "j"), "JSON error: j", R"(JsonError("j"))"},
        {UpdateError::make(Kind::VersionBlocked, "v"), "Version blocked: v", R"(VersionBlocked("v"))"},
        {UpdateError::make(Kind::Cancelled, ""), "Update cancelled by user", "Cancelled"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(describe(c.error), c.diagnostic);
    }
}

// Records are described by type name and snake_case fields in declaration order. Strings are
// quoted, absent optionals are written as none, and nested records use the same form.
TEST(UpdateRecordForms, NameTheRecordAndItsFieldsInOrder) {
    auto info = std::get<UpdateInfo>(parse_update_info(info_text(R"(,"releaseNotes":{"features":["a"]})")));
    EXPECT_EQ(describe(info),
              R"(UpdateInfo { version: "1.0.80", download_url: "https://d/q.exe", sha256_checksum: "ab", )"
              R"(signature_type: "authenticode", certificate_thumbprint: none, gpg_signature_url: none, file_size: none, )"
              R"(release_date: "2026-03-01", changelog: "c", is_critical: false, security_advisory: none, )"
              R"(release_notes: ReleaseNotes { features: ["a"], bugfixes: none, security: none, breaking: none, )"
              R"(deprecated: none } })");
    EXPECT_EQ(describe(UpdateCheckResult{outcome::Maintenance{"m", 3}}), R"(Maintenance { message: "m", next_check_hours: 3 })");
    EXPECT_EQ(describe(UpdateCheckResult{outcome::NoUpdate{24}}), "NoUpdate { next_check_hours: 24 }");
    // UpdateAvailable describes its release first and its message last; a nullopt message prints
    // as none.
    std::string offered = describe(UpdateCheckResult{outcome::UpdateAvailable{info, std::nullopt}});
    EXPECT_TRUE(offered.starts_with("UpdateAvailable { update: UpdateInfo { version: \"1.0.80\"")) << offered;
    EXPECT_TRUE(offered.ends_with("message: none }")) << offered;
}

// Alternatives are in the order Blocked, ForceRollback, ForceUpdate, UpdateAvailable, Maintenance,
// NoUpdate, so index() runs from 0 to 5. offered_release gives the release of the first four and
// nullptr for the last two.
TEST(UpdateCheckResultOrder, VariantsAndOfferedRelease) {
    UpdateInfo info;
    info.version = "2";
    const UpdateCheckResult results[] = {outcome::Blocked{info, "m"},         outcome::ForceRollback{info, "m"},
                                         outcome::ForceUpdate{info, "m"},     outcome::UpdateAvailable{info, {}},
                                         outcome::Maintenance{"m", 1},        outcome::NoUpdate{1}};
    for (std::size_t i = 0; i < std::size(results); ++i) {
        EXPECT_EQ(results[i].index(), i);
        const UpdateInfo* offered = offered_release(results[i]);
        // i < 4 picks the four release-carrying outcomes.
        EXPECT_EQ(offered != nullptr, i < 4) << i;
        if (offered) {
            EXPECT_EQ(offered->version, "2");
        }
    }
}

}  // namespace
}  // namespace qm::updater
