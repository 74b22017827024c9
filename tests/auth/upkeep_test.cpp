/*
 * Tests ensure_valid_token and check_token_validity, which keep the stored sign-in usable.
 * ensure_valid_token refreshes only within 300 s of expiry, removes sessions older than
 * kSessionLimitSeconds before any request, and maps refresh failures to messages and removal.
 * check_token_validity asks the validation endpoint, stamps last_validation_at on success, keeps
 * the sign-in through service trouble and signs out on refusals, sending forced_sign_out usage
 * events for some. Both report a missing token or an unobtainable database lock as errors.
 */
#include <gtest/gtest.h>

#include <thread>

#include "auth/auth.h"
#include "auth/upkeep.h"
#include "support/account_fixture.h"

namespace qm {
namespace {

using fakes::AccountApiFake;
using fakes::Reply;

// Toast expected whenever a stored sign-in is removed.
const std::string kSignedOut = "user@example.com signed out of Orvex Cloud";
// Toast shown when the token has expired and no refresh token exists.
const std::string kSessionExpiredToast = "Your session expired. Please sign in again to enable automatic token refresh.";

class EnsureValidToken : public testing::AccountTest {};

// Expiry 300 s away is kept; 299 s away is refreshed. So a refresh happens only when fewer than
// 300 s remain.
TEST_F(EnsureValidToken, RefreshesOnlyInsideTheMargin) {
    store(sign_in(300));
    auto kept = ensure_valid_token();
    ASSERT_TRUE(kept.ok()) << kept.error().full();
    EXPECT_EQ(kept->id_token, "id-1");
    EXPECT_TRUE(secure_token.requests().empty());

    store(sign_in(299));
    auto renewed = ensure_valid_token();
    ASSERT_TRUE(renewed.ok()) << renewed.error().full();
    EXPECT_EQ(renewed->id_token, "id-token-refreshed");
    EXPECT_EQ(stored()->id_token, "id-token-refreshed");
    // created_at from the original sign-in carries into the renewed, stored token.
    EXPECT_EQ(stored()->created_at, sign_in(0).created_at);
}

// created_at sits one second past the limit. The sign-in is removed with a toast and a menu
// rebuild, and no refresh is attempted even though the token itself is valid for an hour.
TEST_F(EnsureValidToken, SessionOlderThanThirtyDaysIsRemoved) {
    AuthToken old = sign_in(3600);
    old.created_at = now() - kSessionLimitSeconds - 1;
    store(old);
    auto result = ensure_valid_token();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "Session expired after 30 days. Please sign in again.");
    EXPECT_FALSE(stored());
    EXPECT_EQ(toast_texts(), std::vector<std::string>{kSignedOut});
    EXPECT_TRUE(menu_rebuild_requested());
    EXPECT_TRUE(secure_token.requests().empty());
}

// An empty refresh token fails before sending. INVALID_GRANT removes the sign-in with a toast.
// USER_DISABLED and a dropped connection fail but keep it.
TEST_F(EnsureValidToken, RefreshFailures) {
    struct Case {
        std::string refresh_token;
        std::optional<Reply> answer;
        std::string error;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt, "Token is expiring but no refresh token available. User must re-authenticate.", false},
        {"refresh-1", Reply::json(400, Json{{"error", "INVALID_GRANT"}}),
         "Refresh token is invalid or revoked. User must re-authenticate.", true},
        {"refresh-1", fakes::refresh_error("USER_DISABLED"),
         "USER_DISABLED: User account is disabled. Please contact support.", false},
        {"refresh-1", Reply::dropped(), "Failed to send token refresh request", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Expiry 100 s away is inside the margin, so every case tries to refresh.
        store(sign_in(100, c.refresh_token));
        // The first case scripts nothing because no request should be sent.
        if (c.answer) secure_token.script(*c.answer);
        auto result = ensure_valid_token();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message(), c.error);
        EXPECT_EQ(!stored().has_value(), c.removed);
        EXPECT_EQ(toast_texts(), c.removed ? std::vector<std::string>{kSignedOut} : std::vector<std::string>{});
    }
    EXPECT_FALSE(menu_rebuild_requested());  // this removal asks for no new menu
}

// The refresh reply is held while the test deletes the stored sign-in. After release, the result
// reports no token and the store stays empty, so the late tokens are not written back.
TEST_F(EnsureValidToken, SignOutDuringARefreshStaysASignOut) {
    store(sign_in(-10));
    secure_token.script(Reply::stalled(fakes::refresh_ok("id-late", "refresh-late")));
    Result<AuthToken> result = Error("not run");
    // result is written on the other thread and read only after join.
    std::thread upkeep([&] { result = ensure_valid_token(); });
    ASSERT_TRUE(secure_token.server().wait_for_stalled(1));
    {
        Database db = database_handle();
        auto lock = db.lock();
        ASSERT_TRUE(delete_auth_token(lock->conn()).ok());
    }
    secure_token.server().release_stalls();
    upkeep.join();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "No authentication token found");
    EXPECT_FALSE(stored());
}

// With nothing stored, both functions give the same message. poison_for_tests makes taking the
// database lock fail; each message then starts with the prefix followed by the cause. No
// validation request is sent.
TEST_F(EnsureValidToken, NoSignInOrNoLockIsAnError) {
    EXPECT_EQ(ensure_valid_token().error().message(), "No authentication token found");
    EXPECT_EQ(check_token_validity().error().message(), "No authentication token found");
    store(sign_in(3600));
    database_handle().poison_for_tests();
    for (const std::string& text : {ensure_valid_token().error().message(), check_token_validity().error().message()})
        EXPECT_TRUE(text.starts_with("Failed to acquire database lock: ")) << text;
    EXPECT_TRUE(api.requests(AccountApiFake::kValidate).empty());
}

class CheckTokenValidity : public testing::AccountTest {};

// The clock moves 5 s so the new stamp differs from the stored one. A 503 and a 401 with an
// unknown code both count as valid and leave the stamp alone. A dropped connection is an error,
// yet the sign-in stays stored.
TEST_F(CheckTokenValidity, ValidAnswerStampsAndServiceTroubleKeeps) {
    store(sign_in(3600));
    clock_advance(5);
    auto valid = check_token_validity();
    ASSERT_TRUE(valid.ok()) << valid.error().full();
    EXPECT_TRUE(*valid);
    EXPECT_EQ(stored()->last_validation_at, now());

    const auto stamped = stored()->last_validation_at;
    clock_advance(5);
    for (Reply trouble : {Reply::text(503, "down"), Reply::json(401, Json{{"code", "ODD"}})}) {
        api.script(AccountApiFake::kValidate, trouble);
        auto kept = check_token_validity();
        ASSERT_TRUE(kept.ok());
        EXPECT_TRUE(*kept);
        EXPECT_EQ(stored()->last_validation_at, stamped);
    }
    api.script(AccountApiFake::kValidate, Reply::dropped());
    auto offline = check_token_validity();
    ASSERT_FALSE(offline.ok());
    EXPECT_EQ(offline.error().message(), "Failed to send validation request");
    EXPECT_TRUE(stored());
}

// Every refusal returns false, removes the sign-in, shows the toast and asks for a menu rebuild.
// Revoked, invalid and email-not-verified answers also send forced_sign_out with a reason;
// USER_DISABLED sends none.
TEST_F(CheckTokenValidity, RefusalsForceASignOut) {
    struct Case {
        Reply answer;
        std::int64_t expires_in;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {fakes::error_reply(401, "TOKEN_REVOKED"), 3600, {"forced_sign_out:revoked"}},
        {fakes::error_reply(401, "TOKEN_REVOKED", true), -10, {}},  // expired locally, no event
        {fakes::error_reply(401, "INVALID_TOKEN"), 3600, {"forced_sign_out:invalid"}},
        {fakes::error_reply(403, "EMAIL_NOT_VERIFIED"), 3600, {"forced_sign_out:email_not_verified"}},
        {fakes::error_reply(401, "USER_DISABLED"), 3600, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.body);
        // Each case stores a sign-in without a refresh token.
        store(sign_in(c.expires_in, ""));
        api.script(AccountApiFake::kValidate, c.answer);
        auto result = check_token_validity();
        ASSERT_TRUE(result.ok()) << result.error().full();
        EXPECT_FALSE(*result);
        EXPECT_FALSE(stored());
        // Lets background usage sends finish before the recorded events are read.
        drain_runtime();
        EXPECT_EQ(usage_events(), c.events);
        EXPECT_EQ(toast_texts(), std::vector<std::string>{kSignedOut});
        EXPECT_TRUE(menu_rebuild_requested());
        // Clears recorded requests so each case starts empty.
        api.server().clear_requests();
    }
}

// TOKEN_EXPIRED without a refresh token returns false and shows the session-expired toast, but
// leaves removal to the caller.
TEST_F(CheckTokenValidity, ExpiredAnswer) {
    // Without a refresh token the caller removes the sign-in.
    store(sign_in(3600, ""));
    api.script(AccountApiFake::kValidate, fakes::error_reply(401, "TOKEN_EXPIRED"));
    EXPECT_FALSE(*check_token_validity());
    EXPECT_TRUE(stored());
    EXPECT_EQ(toast_texts(), std::vector<std::string>{kSessionExpiredToast});

    // With one the token is renewed, validated again and stored.
    store(sign_in(3600));
    api.script(AccountApiFake::kValidate, fakes::error_reply(401, "TOKEN_EXPIRED"));
    EXPECT_TRUE(*check_token_validity());
    EXPECT_EQ(stored()->id_token, "id-token-refreshed");
    const auto validations = api.requests(AccountApiFake::kValidate);
    // One validation from the first half, then the initial check, the refresh's own validation and
    // the repeat check with the new token: 1 + 3 = 4.
    ASSERT_EQ(validations.size(), 4u);  // the refresh's own and the status check's
    EXPECT_EQ(AccountApiFake::bearer_token(validations[3]), "id-token-refreshed");
}

// After TOKEN_EXPIRED, USER_DISABLED from the refresh gives false and removal with no event.
// INVALID_GRANT gives false, removal and a refresh_token_invalid event. A dropped connection or an
// unrecognized code gives true and keeps the sign-in.
TEST_F(CheckTokenValidity, ExpiredAnswerAndAFailedRenewal) {
    struct Case {
        Reply refresh_answer;
        bool result;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {fakes::refresh_error("USER_DISABLED"), false, {}},
        {Reply::json(400, Json{{"error", "INVALID_GRANT"}}), false, {"forced_sign_out:refresh_token_invalid"}},
        {Reply::dropped(), true, {}},
        {Reply::json(400, Json{{"error", "QUOTA"}}), true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refresh_answer.body);
        store(sign_in(3600));
        api.script(AccountApiFake::kValidate, fakes::error_reply(401, "TOKEN_EXPIRED"));
        secure_token.script(c.refresh_answer);
        auto result = check_token_validity();
        ASSERT_TRUE(result.ok()) << result.error().full();
        EXPECT_EQ(*result, c.result);
        EXPECT_EQ(stored().has_value(), c.result);
        drain_runtime();
        EXPECT_EQ(usage_events(), c.events);
        api.server().clear_requests();
        (void)toast_texts();
    }
}

// A token already expired locally is renewed before validation, and the renewed token is stamped
// now.
TEST_F(CheckTokenValidity, LocallyExpiredTokenIsRenewedFirst) {
    store(sign_in(-10));
    EXPECT_TRUE(*check_token_validity());
    EXPECT_EQ(stored()->id_token, "id-token-refreshed");
    EXPECT_EQ(stored()->last_validation_at, now());

    // Offline: the sign-in stays untouched.
    store(sign_in(-10));
    secure_token.script(Reply::dropped());
    EXPECT_TRUE(*check_token_validity());
    EXPECT_EQ(stored()->id_token, "id-1");

    // A refused refresh token ends the sign-in without a usage event.
    secure_token.script(Reply::json(400, Json{{"error", "TOKEN_EXPIRED"}}));
    EXPECT_FALSE(*check_token_validity());
    EXPECT_FALSE(stored());
    drain_runtime();
    EXPECT_TRUE(usage_events().empty());
}

}  // namespace
}  // namespace qm
