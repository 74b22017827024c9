#include <gtest/gtest.h>

#include "auth/refresh_token.h"
#include "support/account_fixture.h"

namespace qm {
namespace {

using fakes::AccountApiFake;
using fakes::Reply;

class RefreshTokenHandOut : public testing::AccountTest {};

TEST_F(RefreshTokenHandOut, AnswersAndTheirErrors) {
    api.script(AccountApiFake::kRefreshToken, Reply::json(200, Json{{"data", {{"refreshToken", "rt-1"}}}}));
    auto token = fetch_refresh_token("id-1");
    ASSERT_TRUE(token.ok()) << token.error().full();
    EXPECT_EQ(*token, "rt-1");
    auto sent = api.requests(AccountApiFake::kRefreshToken);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(AccountApiFake::bearer_token(sent[0]), "id-1");
    EXPECT_EQ(sent[0].body, "");

    // The structure names members and types but never shows a value.
    api.script(AccountApiFake::kRefreshToken,
               Reply::json(200, Json{{"refresh_token", "secret-value"}, {"data", {{"token", "other-secret"}}}}));
    auto misplaced = fetch_refresh_token("id-1");
    ASSERT_FALSE(misplaced.ok());
    EXPECT_EQ(misplaced.error().message(),
              "API response does not follow standard format. Expected 'data.refreshToken' (camelCase) field. "
              "Actual response structure: {\n  \"data\": {\n    \"token\": \"string\"\n  },\n  \"refresh_token\": "
              "\"string\"\n}");

    api.script(AccountApiFake::kRefreshToken, Reply::text(200, "nope"));
    EXPECT_EQ(fetch_refresh_token("id-1").error().message(), "Failed to parse refresh token response as JSON");

    api.script(AccountApiFake::kRefreshToken, Reply::text(401, R"({"code":"TOKEN_EXPIRED"})"));
    EXPECT_EQ(fetch_refresh_token("id-1").error().message(), R"(API returned error: {"code":"TOKEN_EXPIRED"})");

    api.script(AccountApiFake::kRefreshToken, Reply::stalled(Reply::json(200, Json{{"data", {{"refreshToken", "x"}}}})));
    EXPECT_EQ(fetch_refresh_token("id-1").error().message(), "Failed to send refresh token request");
}

}  // namespace
}  // namespace qm
