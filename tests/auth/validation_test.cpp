/*
 * Tests validate_token and validate_token_status against the validation endpoint, sending each
 * reply to both. validate_token returns user info or an error message. validate_token_status sorts
 * refusals into a Kind, with a message only for Failed, and returns an error only for unreadable
 * success bodies or send failures. The tables pin down how HTTP status, code, details.code and
 * message combine.
 */
#include <gtest/gtest.h>

#include "auth/validation.h"
#include "support/http.h"
#include "support/account_fixture.h"
#include "support/nested_json.h"

namespace qm {
namespace {

using fakes::AccountApiFake;
using fakes::Reply;
using Kind = TokenValidationResult::Kind;

class Validation : public testing::AccountTest {};

// A null email gives an empty email and email_verified false, and extra fields such as "extra" are
// ignored.
TEST_F(Validation, ValidAnswerWithAndWithoutEmail) {
    api.script(AccountApiFake::kValidate, fakes::validation_ok("u-1", "a@example.com", "2030-01-01T00:00:00Z"));
    auto info = validate_token("id-token-1");
    ASSERT_TRUE(info.ok()) << info.error().full();
    EXPECT_EQ(info->uid, "u-1");
    EXPECT_EQ(info->email, "a@example.com");
    EXPECT_TRUE(info->email_verified);

    Json data{{"uid", "u-2"}, {"email", nullptr}, {"expires_at", "2030-01-01T00:00:00Z"}, {"extra", 1}};
    api.script(AccountApiFake::kValidate, Reply::json(200, Json{{"data", data}}));
    auto status = validate_token_status("id-token-2");
    ASSERT_TRUE(status.ok()) << status.error().full();
    ASSERT_EQ(status->kind, Kind::Valid);
    EXPECT_EQ(status->user->uid, "u-2");
    EXPECT_FALSE(status->user->email);
    EXPECT_FALSE(status->user->email_verified);

    auto sent = api.requests(AccountApiFake::kValidate);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(AccountApiFake::bearer_token(sent[0]), "id-token-1");
    EXPECT_EQ(AccountApiFake::bearer_token(sent[1]), "id-token-2");
    // Validation requests carry the token only as bearer, with an empty body.
    EXPECT_EQ(sent[0].body, "");
}

// failed_message is expected only for Kind::Failed rows; every other kind expects an empty
// message.
struct ErrorCase {
    int status;
    std::string body;
    std::string token_error;  // validate_token's error text
    Kind kind;                // validate_token_status's class
    // Defaults to empty, which is the expected message for non-Failed kinds.
    std::string failed_message = {};
};

// Per the table: details.code replaces code in validate_token's text, and INVALID_TOKEN with
// details TOKEN_REVOKED classifies as Revoked. TOKEN_EXPIRED is Expired only on 401.
// EMAIL_NOT_VERIFIED is recognized only upper-case on 403. A 503 is unavailable whatever its body.
// A missing message reads "Unknown error", a missing code "UNKNOWN".
TEST_F(Validation, ErrorAnswersInBothForms) {
    const std::vector<ErrorCase> cases = {
        {401, R"({"details":{"code":"TOKEN_EXPIRED"}})", "Token validation failed: Unknown error (code: TOKEN_EXPIRED)",
         Kind::Expired},
        {403, R"({"details":{"code":"TOKEN_EXPIRED"}})", "Token validation failed: Unknown error (code: TOKEN_EXPIRED)",
         Kind::Failed, R"(Forbidden: {"details":{"code":"TOKEN_EXPIRED"}})"},
        {401, R"({"code":"INVALID_TOKEN","details":{"code":"TOKEN_REVOKED"}})",
         "Token validation failed: Unknown error (code: TOKEN_REVOKED)", Kind::Revoked},
        {401, R"({"code":"TOKEN_REVOKED"})", "Token validation failed: Unknown error (code: TOKEN_REVOKED)",
         Kind::Revoked},
        {401, R"({"code":"INVALID_TOKEN"})", "Token validation failed: Unknown error (code: INVALID_TOKEN)",
         Kind::Invalid},
        {401, R"({"code":"USER_DISABLED","message":"off"})", "Token validation failed: off (code: USER_DISABLED)",
         Kind::Disabled},
        {401, R"({"code":"ODD","message":"Strange"})", "Token validation failed: Strange (code: ODD)", Kind::Failed,
         "Strange (ODD)"},
        {401, R"({"code":"ODD"})", "Token validation failed: Unknown error (code: ODD)", Kind::Failed,
         "Unknown error (ODD)"},
        {401, "not json", "Token validation failed with status 401 Unauthorized: not json", Kind::Failed,
         "Unauthorized: not json"},
        {401, R"({"message":"no code"})", "Token validation failed: no code (code: UNKNOWN)", Kind::Failed,
         R"(Unauthorized: {"message":"no code"})"},
        {403, R"({"code":"EMAIL_NOT_VERIFIED","message":"Verify it"})", "EMAIL_NOT_VERIFIED: Verify it",
         Kind::EmailNotVerified},
        {403, R"({"code":"EMAIL_NOT_VERIFIED","details":{"code":"OTHER"},"message":"M"})",
         "Token validation failed: M (code: OTHER)", Kind::EmailNotVerified},
        {403, R"({"code":"email_not_verified","message":"M"})", "Token validation failed: M (code: email_not_verified)",
         Kind::Failed, R"(Forbidden: {"code":"email_not_verified","message":"M"})"},
        {503, R"({"code":"TOKEN_REVOKED"})", "Token validation failed: Unknown error (code: TOKEN_REVOKED)",
         Kind::Failed, "Authentication service unavailable"},
        {500, "{}", "Token validation failed: Unknown error (code: UNKNOWN)", Kind::Failed, "Validation failed: {}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.status, c.body));
        // The same reply is scripted twice because each call uses up one.
        api.script(AccountApiFake::kValidate, Reply::text(c.status, c.body));
        auto info = validate_token("tok");
        ASSERT_FALSE(info.ok());
        EXPECT_EQ(info.error().message(), c.token_error);

        api.script(AccountApiFake::kValidate, Reply::text(c.status, c.body));
        auto status = validate_token_status("tok");
        ASSERT_TRUE(status.ok()) << status.error().full();
        EXPECT_EQ(status->kind, c.kind);
        EXPECT_EQ(status->message, c.failed_message);
    }
}

// Failures: no data field; data without uid; a non-boolean email_verified; data without
// expires_at. Echoed data is rewritten with sorted keys. An empty 204 body and too-deep nesting
// fail as unreadable JSON.
TEST_F(Validation, UnreadableSuccessAnswers) {
    struct Case {
        int status;
        std::string body;
        std::string token_error;
        std::string status_error;
    };
    const std::vector<Case> cases = {
        {200, R"({"ok":true})", "Missing 'data' field in validation response",
         "Missing 'data' field in validation response"},
        {200, R"({"data":{"expires_at":"2030-01-01T00:00:00Z"}})",
         R"(Failed to parse user info. Data: {"expires_at":"2030-01-01T00:00:00Z"})",
         R"(Failed to parse user info from validation response. Data: {"expires_at":"2030-01-01T00:00:00Z"})"},
        {200, R"({"data":{"uid":"u","email_verified":"yes","expires_at":"x"}})",
         R"(Failed to parse user info. Data: {"email_verified":"yes","expires_at":"x","uid":"u"})",
         R"(Failed to parse user info from validation response. Data: {"email_verified":"yes","expires_at":"x","uid":"u"})"},
        {200, R"({"data":{"uid":"u"}})", R"(Failed to parse user info. Data: {"uid":"u"})",
         R"(Failed to parse user info from validation response. Data: {"uid":"u"})"},
        {204, "", "Failed to parse validation response as JSON", "Failed to parse validation response as JSON"},
        {200, "{malformed", "Failed to parse validation response as JSON",
         "Failed to parse validation response as JSON"},
        {200, R"({"data":)" + testing::nested_json("[", "]", 200'000) + "}",
         "Failed to parse validation response as JSON", "Failed to parse validation response as JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        api.script(AccountApiFake::kValidate, Reply::text(c.status, c.body));
        auto info = validate_token("tok");
        ASSERT_FALSE(info.ok());
        EXPECT_EQ(info.error().message(), c.token_error);
        api.script(AccountApiFake::kValidate, Reply::text(c.status, c.body));
        auto status = validate_token_status("tok");
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message(), c.status_error);
    }
}

// A stall ends in the client timeout, and the error is classed as a client-side failure rather
// than a service answer.
TEST_F(Validation, NoAnswerIsASendFailure) {
    api.script(AccountApiFake::kValidate, Reply::stalled(fakes::validation_ok("u", "e", "2030-01-01T00:00:00Z")));
    auto stalled = validate_token_status("tok");
    ASSERT_FALSE(stalled.ok());
    EXPECT_EQ(stalled.error().message(), "Failed to send validation request");
    EXPECT_TRUE(http::is_client_failure(stalled.error()));

    api.script(AccountApiFake::kValidate, Reply::dropped());
    auto dropped = validate_token("tok");
    ASSERT_FALSE(dropped.ok());
    EXPECT_EQ(dropped.error().message(), "Failed to send validation request");
}

}  // namespace
}  // namespace qm
