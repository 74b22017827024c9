#include <gtest/gtest.h>

#include "auth/usage.h"
#include "support/account_fixture.h"

namespace qm {
namespace {

using fakes::AccountApiFake;
using fakes::Reply;

class UsageEvents : public testing::AccountTest {};

TEST_F(UsageEvents, BodiesAreCompactAndSortedByteForByte) {
    Json shutdown = Json::object();
    shutdown["uptime_seconds"] = 12.5;  // added first, written second
    shutdown["shutdown_type"] = "user";
    ASSERT_TRUE(post_usage_event("tok-a", "launch", std::nullopt).ok());
    ASSERT_TRUE(post_usage_event("tok-b", "shutdown", shutdown).ok());
    ASSERT_TRUE(post_usage_event("tok-c", "forced_sign_out", Json{{"reason", "revoked"}}).ok());

    auto sent = api.requests(AccountApiFake::kTrackUsage);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].body, R"({"appId":"Quillmate","eventType":"launch","version":"1.0.79"})");
    EXPECT_EQ(sent[1].body,
              R"({"appId":"Quillmate","eventType":"shutdown","metadata":{"shutdown_type":"user","uptime_seconds":12.5},"version":"1.0.79"})");
    EXPECT_EQ(sent[2].body,
              R"({"appId":"Quillmate","eventType":"forced_sign_out","metadata":{"reason":"revoked"},"version":"1.0.79"})");
    EXPECT_EQ(AccountApiFake::bearer_token(sent[1]), "tok-b");
}

TEST_F(UsageEvents, AnyAnswerCountsAsDelivered) {
    for (Reply reply : {Reply::json(200, Json{{"success", false}}), Reply::json(200, Json{{"success", "true"}}),
                        Reply::text(200, ""), Reply::text(200, "<html>"), Reply::json(500, Json{{"error", "x"}}),
                        Reply::text(401, "no")}) {
        api.script(AccountApiFake::kTrackUsage, reply);
        auto sent = post_usage_event("tok", "sign_in", std::nullopt);
        EXPECT_TRUE(sent.ok()) << reply.body << ": " << sent.error().full();
    }
}

TEST_F(UsageEvents, NoAnswerFailsWithinTheTimeout) {
    api.script(AccountApiFake::kTrackUsage, Reply::stalled(Reply::json(200, Json{{"success", true}})));
    auto stalled = post_usage_event("tok", "sign_out", std::nullopt);
    ASSERT_FALSE(stalled.ok());
    EXPECT_EQ(stalled.error().message(), "Failed to send usage tracking request");
}

}  // namespace
}  // namespace qm
