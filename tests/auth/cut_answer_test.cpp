// Account answers whose body breaks off after the status line: the status still counts, and the
// body counts as unreadable (never as no answer at all).

#include <gtest/gtest.h>

#include <functional>

#include "auth/refresh.h"
#include "auth/refresh_token.h"
#include "auth/usage.h"
#include "auth/validation.h"
#include "support/account_fixture.h"

namespace qm {
namespace {

using fakes::AccountApiFake;
using fakes::Reply;

// api answers account API paths and secure_token answers the token-refresh service; both are the
// fixture's fakes.
class CutAnswers : public testing::AccountTest {};

// Reduces any result to ok or its error message so every case compares one string; one overload
// takes Result<void>, the other results with values.
std::string outcome(const Result<void>& result) { return result ? "ok" : result.error().message(); }
template <typename T>
std::string outcome(const Result<T>& result) {
    return result ? "ok" : result.error().message();
}

TEST_F(CutAnswers, TheStatusDecidesAndTheBodyIsUnreadable) {
    const Json user = Json{{"data", fakes::user_info_json("uid-1", "a@example.com", "2030-01-01T00:00:00Z")}};
    struct Case {
        const char* path;  // an account API path, or none for the secure-token service
        Reply reply;
        std::function<std::string()> call;
        std::string expected;
    };
    // A cut body fails the refresh-token fetch on 200, but on 401 only the status counts, with
    // Unknown error in place of the body's code. Token refresh gives the same read failure for 200
    // and 400. Validation fails to read on 200, names the status on 400 and 401, and gives its
    // fixed unavailable text on 503. Usage posting reports ok for 200 and 500 alike.
    const std::vector<Case> cases = {
        {AccountApiFake::kRefreshToken, Reply::json(200, Json{{"data", {{"refreshToken", "rt-1"}}}}),
         [] { return outcome(fetch_refresh_token("id-1")); }, "Failed to read refresh token response body"},
        {AccountApiFake::kRefreshToken, Reply::text(401, R"({"code":"TOKEN_EXPIRED"})"),
         [] { return outcome(fetch_refresh_token("id-1")); }, "API returned error: Unknown error"},
        {nullptr, fakes::refresh_ok("id-new", "refresh-new"), [] { return outcome(refresh_id_token("refresh-1")); },
         "Failed to read refresh response body"},
        {nullptr, Reply::json(400, Json{{"error", {{"message", "INVALID_REFRESH_TOKEN"}}}}),
         [] { return outcome(refresh_id_token("refresh-1")); }, "Failed to read refresh response body"},
        {AccountApiFake::kValidate, Reply::json(200, user), [] { return outcome(validate_token("tok")); },
         "Failed to read validation response"},
        {AccountApiFake::kValidate, Reply::json(200, user), [] { return outcome(validate_token_status("tok")); },
         "Failed to read validation response"},
        {AccountApiFake::kValidate, Reply::text(400, "bad request body"), [] { return outcome(validate_token("tok")); },
         "Token validation failed with status 400 Bad Request: Unknown error"},
        {AccountApiFake::kValidate, fakes::error_reply(401, "TOKEN_REVOKED"),
         [] { return validate_token_status("tok")->message; }, "Unauthorized: Unknown error"},
        {AccountApiFake::kValidate, fakes::error_reply(503, "DOWN"),
         [] { return validate_token_status("tok")->message; }, "Authentication service unavailable"},
        {AccountApiFake::kTrackUsage, Reply::json(200, Json{{"success", true}}),
         [] { return outcome(post_usage_event("tok", "sign_in", std::nullopt)); }, "ok"},
        {AccountApiFake::kTrackUsage, Reply::json(500, Json{{"error", "x"}}),
         [] { return outcome(post_usage_event("tok", "sign_in", std::nullopt)); }, "ok"},
    };
    // A null path sends the reply to the secure-token fake. Each reply is wrapped by cut_off
    // before the call, and the trace shows the expected outcome with the reply's status and body.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected + " <- " + std::to_string(c.reply.status) + " " + c.reply.body);
        if (c.path) api.script(c.path, Reply::cut_off(c.reply));
        else secure_token.script(Reply::cut_off(c.reply));
        EXPECT_EQ(c.call(), c.expected);
    }
}

}  // namespace
}  // namespace qm
