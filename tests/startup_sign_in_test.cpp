// The automatic sign-in at start-up against the account and secure-token fakes: the first stage's
// validation, the second stage's refresh, 30-day limit and refresh-token task, and the reading of
// refresh errors.

#include <gtest/gtest.h>

#include "auth/auth.h"
#include "logging.h"
#include "startup_sign_in.h"
#include "support/account_fixture.h"
#include "support/eventually.h"

namespace qm {
namespace {

using fakes::AccountApiFake;
using fakes::Reply;

// The whole notice queued when the second stage removes a stored sign-in. The email is the one
// sign_in() stores, so a change to either must be made in both places.
const std::string kSignedOut = "user@example.com signed out of Orvex Cloud";

// Runs each case against the loopback account and secure-token fakes, with the manual clock and
// its own APPDATA from AccountTest. It adds only a way to read what a stage logs.
class StartupSignIn : public testing::AccountTest {
protected:
    // Returns everything the stage wrote to standard error while it ran. The tests search this
    // text for the stages' diagnostic lines.
    std::string debug_lines(const std::function<void()>& stage) {
        // Debug logging is turned on before capture starts, so the stage's debug lines are part of
        // the captured text.
        enable_debug_logging();
        ::testing::internal::CaptureStderr();
        stage();
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(StartupSignIn, FirstStageKeepsAValidOrUnreachableSignInAndRemovesARevokedOne) {
    // Each case holds the reply scripted for the validation request, whether the sign-in survives,
    // and a line the log must contain. With no reply scripted, the fake gives its default answer,
    // which the stage reports as a completed check.
    struct Case {
        std::optional<Reply> validation;
        bool kept;
        std::string line;
    };
    // A dropped connection counts as transient and keeps the sign-in. A 401 with a revoke or
    // disabled code removes it.
    const std::vector<Case> cases = {
        {std::nullopt, true, "Token check completed - user session preserved"},
        {Reply::dropped(), true, "Token validation failed with error (network/transient) - "},
        {fakes::error_reply(401, "TOKEN_REVOKED"), false, "Token already removed by check_token_validity()"},
        {fakes::error_reply(401, "USER_DISABLED"), false, "Token already removed by check_token_validity()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Each case starts from a freshly stored sign-in whose ID token has an hour left.
        store(sign_in(3600));
        if (c.validation) api.script(AccountApiFake::kValidate, *c.validation);
        std::string log = debug_lines(evaluate_startup_auth_state);
        EXPECT_NE(log.find("Auto sign-in at startup: Found stored token, checking validity..."), std::string::npos);
        // sign_in(3600) has refresh token "refresh-1" and expires in an hour, which is why these
        // three flags read true, false, false.
        EXPECT_NE(log.find("has_refresh_token: true, is_expired: false, is_session_expired: false"), std::string::npos)
            << log;
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        // Afterwards any queued toasts are taken and discarded, so they do not carry over into the
        // next case's expectations.
        EXPECT_EQ(stored().has_value(), c.kept);
        (void)toast_texts();
    }
}

// With nothing stored, the first stage logs nothing at all and never calls the validation
// endpoint.
TEST_F(StartupSignIn, FirstStageDoesNothingWithoutASignIn) {
    EXPECT_EQ(debug_lines(evaluate_startup_auth_state), "");
    EXPECT_TRUE(api.requests(AccountApiFake::kValidate).empty());
}

TEST_F(StartupSignIn, SecondStageWithoutASignInOnlyExplains) {
    std::string log = debug_lines(restore_startup_sign_in);
    for (const char* line :
         {"No token found after evaluate_startup_auth_state() - user is not signed in", "This could mean:",
          "  1. Token was never stored (user never signed in)",
          "  2. Token was removed by check_token_validity() (check logs above for reason)",
          "  3. Token was removed by another code path"})
        EXPECT_NE(log.find(std::string("Auto sign-in at startup: ") + line), std::string::npos) << line;
    // The explanation is all it does: no request of any kind reaches the account API fake.
    EXPECT_TRUE(api.server().requests().empty());
}

TEST_F(StartupSignIn, SecondStageRefreshesAnExpiredSignInAndPostsLaunch) {
    // The ID token expired 10 seconds ago but the refresh token is still there, so the second
    // stage refreshes instead of removing it.
    AuthToken expired = sign_in(-10);
    store(expired);
    std::string log = debug_lines(restore_startup_sign_in);
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->id_token, "id-token-refreshed");
    // The refresh keeps the original created_at, so renewing the ID token does not restart the
    // session-age limit.
    EXPECT_EQ(stored()->created_at, expired.created_at);
    EXPECT_NE(log.find("Successfully refreshed expired token - user stays signed in"), std::string::npos);
    EXPECT_NE(log.find("User signed in with valid token - triggering cloud sync"), std::string::npos);
    // The launch event is posted by a task on the runtime. With one worker running tasks in order,
    // draining waits until it has been sent.
    drain_runtime();
    EXPECT_EQ(usage_events(), std::vector<std::string>{"launch"});
    // The launch request carries the refreshed ID token as its bearer, not the expired one.
    EXPECT_EQ(fakes::AccountApiFake::bearer_token(api.requests(AccountApiFake::kTrackUsage)[0]),
              "id-token-refreshed");
}

TEST_F(StartupSignIn, SecondStageRemovesWhatCanNeverBeUsedAndKeepsWhatMayWorkLater) {
    struct Case {
        std::string name;
        AuthToken token;
        std::optional<Reply> refresh;
        bool kept;
    };
    AuthToken too_old = sign_in(3600);
    // One second past the session limit, although the ID token still has an hour. Age alone
    // decides this case.
    too_old.created_at = now() - kSessionLimitSeconds - 1;
    // A 400 in the secure-token service's error shape, {"error":{"message":code}}. The code inside
    // is what the stage judges as a revoke.
    auto refused = [](const char* code) { return Reply::json(400, Json{{"error", {{"message", code}}}}); };
    const std::vector<Case> cases = {
        {"31 days old, ID token still valid", too_old, std::nullopt, false},
        {"expired without refresh token", sign_in(-10, ""), std::nullopt, false},
        {"INVALID_GRANT", sign_in(-10), refused("INVALID_GRANT"), false},
        {"INVALID_REFRESH_TOKEN", sign_in(-10), refused("INVALID_REFRESH_TOKEN"), false},
        {"USER_DISABLED", sign_in(-10), refused("USER_DISABLED"), false},
        {"no network", sign_in(-10), Reply::dropped(), true},
        {"service trouble", sign_in(-10), Reply::text(503, "busy"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.token);
        // Only the secure-token fake is scripted here. The first two cases have no reply because
        // nothing about them depends on a refresh answer.
        if (c.refresh) secure_token.script(*c.refresh);
        restore_startup_sign_in();
        EXPECT_EQ(stored().has_value(), c.kept);
        // A removal queues exactly one sign-out notice and a kept sign-in queues none. Taking the
        // texts also empties the queue for the next case.
        EXPECT_EQ(toast_texts(), c.kept ? std::vector<std::string>{} : std::vector<std::string>{kSignedOut});
    }
    // Across all seven cases no usage event is posted: neither a removed sign-in nor an
    // unrefreshed kept one triggers launch.
    drain_runtime();
    EXPECT_TRUE(usage_events().empty());
}

TEST_F(StartupSignIn, AMissingApiKeyKeepsTheSignIn) {
    // This undoes the key AccountTest set in SetUp, leaving the refresh with no API key.
    platform::sim::desktop().process().unset_env(kApiKeyVariable);
    store(sign_in(-10));
    std::string log = debug_lines(restore_startup_sign_in);
    EXPECT_TRUE(stored());
    EXPECT_NE(log.find("Refresh failed due to missing Firebase config - preserving token"), std::string::npos) << log;
    // The refresh is never sent, so the secure-token fake sees no request.
    EXPECT_TRUE(secure_token.requests().empty());
}

TEST_F(StartupSignIn, AValidSignInWithoutRefreshTokenGetsOneFromTheDelayedTask) {
    store(sign_in(3600, ""));
    restore_startup_sign_in();
    // The refresh token arrives from a delayed task rather than within restore_startup_sign_in, so
    // the test polls until it appears.
    ASSERT_TRUE(testing::eventually([&] { return stored() && !stored()->refresh_token.empty(); }));
    EXPECT_EQ(stored()->refresh_token, "refresh-from-api");
    // Exactly one request: the task asks once and does not repeat.
    EXPECT_EQ(api.requests(AccountApiFake::kRefreshToken).size(), 1u);
}

TEST(RefreshErrorWords, ReadUpperCased) {
    struct Case {
        const char* text;
        bool revoked;
        bool missing_key;
    };
    // Lower-case words such as token_expired count like the upper-case codes, and a code may sit
    // inside a longer message. The last two texts are not revokes, so the sign-in would be kept.
    const Case cases[] = {
        {"Refresh token is invalid or expired (INVALID_GRANT). User must re-authenticate.", true, false},
        {"token_expired", true, false},
        {"credential_mismatch", true, false},
        {"INVALID_ARGUMENT", true, false},
        {"user_not_found", true, false},
        {"INVALID_REFRESH_TOKEN", true, false},
        {"USER_DISABLED: User account is disabled. Please contact support.", true, false},
        {"Firebase API key not configured: Set FIREBASE_API_KEY", false, true},
        {"Failed to send token refresh request: timeout", false, false},
    };
    for (const auto& c : cases) {
        // Both checks run on every text, so each text matches only the predicate it is marked for.
        EXPECT_EQ(is_revoked_refresh_error(c.text), c.revoked) << c.text;
        EXPECT_EQ(is_missing_api_key_error(c.text), c.missing_key) << c.text;
    }
}

}  // namespace
}  // namespace qm
