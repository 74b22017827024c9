/*
 * Exercises refresh_id_token against the fixture's scripted token-service and account-API fakes. A
 * success trace checks that the new ID token is validated with a follow-up request that uses it as
 * bearer, that created_at carries over from the stored sign-in, and that nothing is written back
 * to the store. A table maps token-service error replies, malformed success bodies and transport
 * failures to exact messages. Further cases cover a failed validation, a USER_NOT_FOUND reply that
 * removes only the matching stored sign-in, a missing key or token, and debug output that must
 * never contain the token or key.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "auth/refresh.h"
#include "hardware_id.h"
#include "logging.h"
#include "platform/sim/desktop.h"
#include "support/account_fixture.h"
#include "support/nested_json.h"

namespace qm {
namespace {

using fakes::AccountApiFake;
using fakes::Reply;

// Empty subclass; sign_in, store, stored, now and both fakes come from testing::AccountTest.
class SecureTokenRefresh : public testing::AccountTest {};

TEST_F(SecureTokenRefresh, SuccessIsValidatedAndKeepsTheSessionStart) {
    // The argument is seconds until expiry from now, so -60 stores an already expired token.
    // created_at is then moved ten days (864,000 s) back so the result can show that it is carried
    // over and not reset.
    AuthToken old = sign_in(-60);
    old.created_at = now() - 10 * 86'400;
    store(old);
    // expires_in arrives as the string "3600"; the assertion below expects expires_at == now() +
    // 3600.
    secure_token.script(fakes::refresh_ok("id-new", "refresh-new", "3600"));
    // uid and email in the result come from this validation reply, not from the stored sign-in.
    api.script(AccountApiFake::kValidate, fakes::validation_ok("uid-1", "new@example.com", "2030-01-01T00:00:00Z"));

    auto refreshed = refresh_id_token("refresh-1");
    ASSERT_TRUE(refreshed.ok()) << refreshed.error().full();
    EXPECT_EQ(refreshed->id_token, "id-new");
    EXPECT_EQ(refreshed->refresh_token, "refresh-new");
    EXPECT_EQ(refreshed->email, "new@example.com");
    EXPECT_EQ(refreshed->uid, "uid-1");
    EXPECT_EQ(refreshed->hardware_id, *hardware_id());
    EXPECT_EQ(refreshed->expires_at, now() + 3600);
    EXPECT_EQ(refreshed->last_refresh_at, now());
    // last_validation_at stays empty even though the new token just passed validation.
    EXPECT_FALSE(refreshed->last_validation_at);
    EXPECT_EQ(refreshed->created_at, old.created_at);
    EXPECT_EQ(stored()->id_token, "id-1");  // the caller stores it

    auto sent = secure_token.requests();
    ASSERT_EQ(sent.size(), 1u);
    // The request carries the refresh token passed as the argument.
    EXPECT_EQ(fakes::SecureTokenFake::refresh_token_of(sent[0]), "refresh-1");
    ASSERT_EQ(api.requests(AccountApiFake::kValidate).size(), 1u);
    // The follow-up validation uses the newly issued ID token as bearer.
    EXPECT_EQ(AccountApiFake::bearer_token(api.requests(AccountApiFake::kValidate)[0]), "id-new");
}

// Nothing is scripted or stored: the fakes' default replies succeed, and created_at falls back to
// now().
TEST_F(SecureTokenRefresh, WithoutAStoredSignInTheSessionStartsNow) {
    auto refreshed = refresh_id_token("refresh-1");
    ASSERT_TRUE(refreshed.ok()) << refreshed.error().full();
    EXPECT_EQ(refreshed->created_at, now());
}

// Each case scripts one reply and expects its exact message. Per the table: error.message wins
// over other fields; string codes are upper-cased (invalid_grant gives INVALID_GRANT);
// "user_disabled" found anywhere gives the disabled text; bodies that cannot be read report status
// line plus raw body; a non-string message becomes UNKNOWN_ERROR; 200 bodies with missing or
// duplicate fields fail parsing; expires_in must be bare digits.
TEST_F(SecureTokenRefresh, ErrorAnswersNameTheProvidersCode) {
    struct Case {
        Reply reply;
        std::string error;
    };
    // The expected message for this body quotes it whole, the same as a plain-text error body.
    const std::string deep_error = R"({"error":)" + testing::nested_json("[", "]", 200'000) + "}";
    // For the INT64_MAX - now() + 1 row: with now() at 1,000, expires_in is INT64_MAX - 999, and
    // now() + expires_in would be INT64_MAX + 1, one past the range, so it is rejected.
    const std::vector<Case> cases = {
        {Reply::json(400, Json{{"error", {{"message", "TOKEN_EXPIRED"}, {"status", "INVALID_ARGUMENT"}}}}),
         "Refresh token is invalid or revoked (TOKEN_EXPIRED). User must re-authenticate."},
        {Reply::json(400, Json{{"error", "invalid_grant"}, {"error_description", "bad token"}}),
         "Refresh token is invalid or expired (INVALID_GRANT). User must re-authenticate."},
        {fakes::refresh_error("INVALID_REFRESH_TOKEN"),
         "Refresh token is invalid or expired (INVALID_REFRESH_TOKEN). User must re-authenticate."},
        {fakes::refresh_error("USER_DISABLED"), "USER_DISABLED: User account is disabled. Please contact support."},
        {fakes::refresh_error("TOKEN_EXPIRED"),
         "Refresh token is invalid or revoked (TOKEN_EXPIRED). User must re-authenticate."},
        {Reply::json(400, Json{{"error", "other"}, {"error_description", "user_disabled by admin"}}),
         "USER_DISABLED: User account is disabled. Please contact support."},
        {Reply::text(403, "Account user_disabled"), "USER_DISABLED: User account is disabled. Please contact support."},
        {Reply::text(500, "oops"), "Token refresh failed with status 500 Internal Server Error: oops"},
        {Reply::json(400, Json{{"error", {{"message", "Weird"}, {"status", "X"}}}}),
         "Token refresh failed: Weird (status: X) (Weird)"},
        {Reply::json(400, Json{{"error", {{"message", 5}}}}),
         "Token refresh failed: UNKNOWN_ERROR (status: UNKNOWN) (UNKNOWN_ERROR)"},
        {Reply::json(400, Json{{"error", "quota"}}), "Token refresh failed: quota (quota)"},
        {Reply::json(400, Json::object()), "Token refresh failed: UNKNOWN_ERROR (UNKNOWN_ERROR)"},
        {Reply::json(200, Json{{"id_token", "a"}}), "Failed to parse refresh response JSON"},
        {Reply::text(200, R"({"id_token":"a","id_token":"b","refresh_token":"r","expires_in":"1","token_type":"t"})"),
         "Failed to parse refresh response JSON"},
        {Reply::text(200, "{not json"), "Failed to parse refresh response JSON"},
        {fakes::refresh_ok("id", "r", "3600s"), "Failed to parse expires_in"},
        {fakes::refresh_ok("id", "r", " 3600"), "Failed to parse expires_in"},
        // An expiry past the end of the Unix seconds' range cannot be kept.
        {fakes::refresh_ok("id", "r", "9223372036854775807"), "Failed to parse expires_in"},
        {fakes::refresh_ok("id", "r", std::to_string(INT64_MAX - now() + 1)), "Failed to parse expires_in"},
        {Reply::text(400, deep_error), "Token refresh failed with status 400 Bad Request: " + deep_error},
        {Reply::stalled(fakes::refresh_ok("id", "r")), "Failed to send token refresh request"},
        {Reply::dropped(), "Failed to send token refresh request"},
    };
    for (const auto& c : cases) {
        // Both strings are cut to 200 characters because deep_error runs to hundreds of thousands.
        SCOPED_TRACE(c.error.substr(0, 200) + " <- " + c.reply.body.substr(0, 200));
        secure_token.script(c.reply);
        auto refreshed = refresh_id_token("refresh-1");
        ASSERT_FALSE(refreshed.ok());
        EXPECT_EQ(refreshed.error().message(), c.error);
    }
    // None of these failures raises a toast, unlike the USER_NOT_FOUND case below.
    EXPECT_TRUE(toast_texts().empty());
}

// The token service answers with its default success, but the validation refusal fails the whole
// refresh with the validation's own message and leaves the stored token unchanged.
TEST_F(SecureTokenRefresh, NewTokenFailingValidationEndsTheRefresh) {
    store(sign_in(-60));
    api.script(AccountApiFake::kValidate, fakes::error_reply(403, "EMAIL_NOT_VERIFIED", false, std::string("Verify")));
    auto refreshed = refresh_id_token("refresh-1");
    ASSERT_FALSE(refreshed.ok());
    EXPECT_EQ(refreshed.error().message(), "EMAIL_NOT_VERIFIED: Verify");
    EXPECT_EQ(stored()->id_token, "id-1");
}

// USER_NOT_FOUND deletes the stored sign-in, shows a signed-out toast naming the stored email and
// asks for a menu rebuild.
TEST_F(SecureTokenRefresh, UnknownUserRemovesTheSignIn) {
    store(sign_in(-60));
    secure_token.script(fakes::refresh_error("USER_NOT_FOUND"));
    auto refreshed = refresh_id_token("refresh-1");
    ASSERT_FALSE(refreshed.ok());
    EXPECT_EQ(refreshed.error().message(),
              "Refresh token is invalid or corrupted (USER_NOT_FOUND). User must re-authenticate.");
    EXPECT_FALSE(stored());
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"user@example.com signed out of Orvex Cloud"});
    EXPECT_TRUE(menu_rebuild_requested());
}

// The stored sign-in holds refresh-other, not the refresh-1 being refreshed, so it survives with
// no toast. A plain string USER_NOT_FOUND error is also recognized.
TEST_F(SecureTokenRefresh, UnknownUserKeepsASignInMadeSince) {
    AuthToken newer = sign_in(3600, "refresh-other");
    store(newer);
    secure_token.script(Reply::json(400, Json{{"error", "USER_NOT_FOUND"}}));
    EXPECT_FALSE(refresh_id_token("refresh-1").ok());
    EXPECT_EQ(stored()->refresh_token, "refresh-other");
    EXPECT_TRUE(toast_texts().empty());
}

// Each of the three key values, set as shown, empty or unset, fails the same way before anything
// is sent.
TEST_F(SecureTokenRefresh, NoKeyOrNoTokenSendsNothing) {
    auto& process = platform::sim::desktop().process();
    for (const char* key : {"YOUR_FIREBASE_API_KEY_HERE", "", static_cast<const char*>(nullptr)}) {
        if (key) process.set_env(kApiKeyVariable, key);
        else process.unset_env(kApiKeyVariable);
        auto refreshed = refresh_id_token("refresh-1");
        ASSERT_FALSE(refreshed.ok());
        EXPECT_EQ(refreshed.error().message(), "Firebase API key not configured");
        EXPECT_GT(refreshed.error().chain().size(), 1u);  // the cause says how to provide it
    }
    // The key is restored so the empty-token check is reached.
    process.set_env(kApiKeyVariable, testing::kTestApiKey);
    // No request is recorded for any call in this test.
    EXPECT_EQ(refresh_id_token("").error().message(), "Refresh token is empty");
    EXPECT_TRUE(secure_token.requests().empty());
}

// Lengths 49 and 501 warn while 50 and 500 do not, so tokens of 50 to 500 characters count as
// usual. Every length still sends a request and succeeds.
TEST_F(SecureTokenRefresh, UnusualTokenLengthsWarnAndNoLineCarriesASecret) {
    enable_debug_logging();
    for (std::size_t length : {49u, 50u, 500u, 501u}) {
        // "rt" plus length - 2 copies of 'q' gives exactly length characters, e.g. 49 is "rt" and
        // 47 q's.
        const std::string token = "rt" + std::string(length - 2, 'q');
        ::testing::internal::CaptureStderr();
        auto refreshed = refresh_id_token(token);
        const std::string lines = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(refreshed.ok()) << length;
        EXPECT_EQ(lines.find("unusual") != std::string::npos, length == 49 || length == 501) << lines;
        EXPECT_EQ(lines.find(token), std::string::npos);
        EXPECT_EQ(lines.find(testing::kTestApiKey), std::string::npos);
        // The key must not appear raw or in its percent-encoded form.
        EXPECT_EQ(lines.find(http::percent_encode(testing::kTestApiKey)), std::string::npos);
        // id-token-refreshed is the fake's default new ID token; it must not be logged either.
        EXPECT_EQ(lines.find("id-token-refreshed"), std::string::npos);
        // Authorization headers are logged with the token masked.
        EXPECT_NE(lines.find("Bearer <token>"), std::string::npos);
    }
    EXPECT_EQ(secure_token.requests().size(), 4u);
}

}  // namespace
}  // namespace qm
