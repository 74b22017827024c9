/*
 * Tests fetch_refresh_token, which asks the account API for a refresh token using an ID token as
 * bearer, and ensure_refresh_token, which fetches one for the stored sign-in. The first test pins
 * reply parsing and error messages. The second and third check that a fetch happens only for an
 * unexpired token lacking a refresh token, that success changes only refresh_token in the store,
 * that failures leave it alone, and that a sign-out made during the fetch is not undone.
 */
#include <gtest/gtest.h>

#include "auth/refresh_token.h"
#include "support/account_fixture.h"
#include "support/nested_json.h"

namespace qm {
namespace {

using fakes::AccountApiFake;
using fakes::Reply;

class RefreshTokenHandOut : public testing::AccountTest {};

TEST_F(RefreshTokenHandOut, AnswersAndTheirErrors) {
    // The only accepted success shape is data.refreshToken, in camel case.
    api.script(AccountApiFake::kRefreshToken, Reply::json(200, Json{{"data", {{"refreshToken", "rt-1"}}}}));
    auto token = fetch_refresh_token("id-1");
    ASSERT_TRUE(token.ok()) << token.error().full();
    EXPECT_EQ(*token, "rt-1");
    auto sent = api.requests(AccountApiFake::kRefreshToken);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(AccountApiFake::bearer_token(sent[0]), "id-1");
    // The request is sent with an empty body.
    EXPECT_EQ(sent[0].body, "");

    // The structure names members and types but never shows a value.
    api.script(AccountApiFake::kRefreshToken,
               Reply::json(200, Json{{"refresh_token", "secret-value"}, {"data", {{"token", "other-secret"}}}}));
    // The refresh token sits under other names, so it is rejected. The message shows the structure
    // with keys sorted and indented two spaces, and each value replaced by its type name.
    auto misplaced = fetch_refresh_token("id-1");
    ASSERT_FALSE(misplaced.ok());
    EXPECT_EQ(misplaced.error().message(),
              "API response does not follow standard format. Expected 'data.refreshToken' (camelCase) field. "
              "Actual response structure: {\n  \"data\": {\n    \"token\": \"string\"\n  },\n  \"refresh_token\": "
              "\"string\"\n}");

    api.script(AccountApiFake::kRefreshToken, Reply::text(200, "nope"));
    EXPECT_EQ(fetch_refresh_token("id-1").error().message(), "Failed to parse refresh token response as JSON");

    // Deep nesting is unreadable, not walked for its structure.
    api.script(AccountApiFake::kRefreshToken, Reply::text(200, testing::nested_json(R"({"a":)", "}", 25'000)));
    // Deep nesting gets the same message as plain malformed text.
    EXPECT_EQ(fetch_refresh_token("id-1").error().message(), "Failed to parse refresh token response as JSON");

    api.script(AccountApiFake::kRefreshToken, Reply::text(401, R"({"code":"TOKEN_EXPIRED"})"));
    // A non-2xx answer is reported with its raw body quoted after the prefix.
    EXPECT_EQ(fetch_refresh_token("id-1").error().message(), R"(API returned error: {"code":"TOKEN_EXPIRED"})");

    // The stall is never released here, so the client gives up and reports a send failure.
    api.script(AccountApiFake::kRefreshToken, Reply::stalled(Reply::json(200, Json{{"data", {{"refreshToken", "x"}}}})));
    EXPECT_EQ(fetch_refresh_token("id-1").error().message(), "Failed to send refresh token request");
}

class EnsureRefreshToken : public testing::AccountTest {};

// A sign-in that already has a refresh token passes without a request. sign_in(0, "") expires
// exactly now and already counts as expired; neither case contacts the API.
TEST_F(EnsureRefreshToken, AcquiresOnlyForAGoodTokenWithoutOne) {
    store(sign_in(3600));
    EXPECT_TRUE(ensure_refresh_token().ok());
    store(sign_in(0, ""));
    auto expired = ensure_refresh_token();
    ASSERT_FALSE(expired.ok());
    EXPECT_EQ(expired.error().message(), "ID token is expired - cannot acquire refresh token");
    EXPECT_TRUE(api.requests(AccountApiFake::kRefreshToken).empty());

    // last_validation_at is set 60 s back so the test can show it is kept through the update.
    const AuthToken before = [] {
        AuthToken t = sign_in(3600, "");
        t.last_validation_at = now() - 60;
        return t;
    }();
    store(before);
    ASSERT_TRUE(ensure_refresh_token().ok());
    const AuthToken after = *stored();
    // refresh-from-api is the fake's default answer; every other field must match before.
    EXPECT_EQ(after.refresh_token, "refresh-from-api");
    EXPECT_EQ(after.id_token, before.id_token);
    EXPECT_EQ(after.expires_at, before.expires_at);
    EXPECT_EQ(after.last_validation_at, before.last_validation_at);
    EXPECT_EQ(after.created_at, before.created_at);

    store(sign_in(3600, ""));
    api.script(AccountApiFake::kRefreshToken, Reply::text(401, R"({"error":"nope"})"));
    auto refused = ensure_refresh_token();
    ASSERT_FALSE(refused.ok());
    // The fetch error is wrapped with a prefix, and the empty refresh token stays stored.
    EXPECT_EQ(refused.error().message(), R"(Failed to acquire refresh token from API: API returned error: {"error":"nope"})");
    EXPECT_EQ(stored()->refresh_token, "");
}

// The fetch runs on a runtime worker while the main thread is marked. The held reply gives the
// test time to delete the stored sign-in; once released, the call still reports success but the
// store stays empty.
TEST_F(EnsureRefreshToken, RunsInlineOnARuntimeWorkerAndNeverRestoresASignOut) {
    mark_main_thread();
    store(sign_in(3600, ""));
    api.script(AccountApiFake::kRefreshToken,
               Reply::stalled(Reply::json(200, Json{{"data", {{"refreshToken", "late"}}}})));
    std::promise<Result<void>> done;
    runtime_handle().spawn([&] { done.set_value(ensure_refresh_token()); });
    // Waits until the one fetch is held at the fake server.
    ASSERT_TRUE(api.server().wait_for_stalled(1));
    {
        // The database lock is dropped at the end of this block, before the stall is released.
        Database db = database_handle();
        auto lock = db.lock();
        ASSERT_TRUE(delete_auth_token(lock->conn()).ok());
    }
    api.server().release_stalls();
    auto finished = done.get_future();
    // The 10-second bound turns a hang into a test failure.
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(finished.get().ok());
    EXPECT_FALSE(stored());
}

}  // namespace
}  // namespace qm
