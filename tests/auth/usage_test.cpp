/*
 * Tests post_usage_event, which sends one usage event and fails only when no answer arrives, and
 * track_usage_event, which sends in the background without waiting. Bodies are compact JSON with
 * keys in byte order, with appId and version always present and metadata only when given. Any HTTP
 * answer counts as delivered. Debug lines carry an [AUTH] tag. Held background sends must block
 * neither their caller nor a main-thread network wait.
 */
#include <gtest/gtest.h>

#include <future>

#include "auth/usage.h"
#include "auth/validation.h"
#include "logging.h"
#include "platform/sim/desktop.h"
#include "support/account_fixture.h"

namespace qm {
namespace {

using fakes::AccountApiFake;
using fakes::Reply;

class UsageEvents : public testing::AccountTest {
protected:
    // Sets the worker-thread count in the simulated process environment.
    static void process_env_workers(const char* count) {
        platform::sim::desktop().process().set_env(kWorkerThreadsVariable, count);
    }
};

// Keys are written in byte order: appId, eventType, metadata, version. Inside metadata,
// shutdown_type comes before uptime_seconds. With std::nullopt the metadata key is left out
// entirely.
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

// success:false, a non-boolean success, an empty or HTML body and non-2xx statuses all count as
// sent.
TEST_F(UsageEvents, AnyAnswerCountsAsDelivered) {
    for (Reply reply : {Reply::json(200, Json{{"success", false}}), Reply::json(200, Json{{"success", "true"}}),
                        Reply::text(200, ""), Reply::text(200, "<html>"), Reply::json(500, Json{{"error", "x"}}),
                        Reply::text(401, "no")}) {
        api.script(AccountApiFake::kTrackUsage, reply);
        auto sent = post_usage_event("tok", "sign_in", std::nullopt);
        EXPECT_TRUE(sent.ok()) << reply.body << ": " << sent.error().full();
    }
}

// The stall is never released, so the request times out and reports a send failure.
TEST_F(UsageEvents, NoAnswerFailsWithinTheTimeout) {
    api.script(AccountApiFake::kTrackUsage, Reply::stalled(Reply::json(200, Json{{"success", true}})));
    auto stalled = post_usage_event("tok", "sign_out", std::nullopt);
    ASSERT_FALSE(stalled.ok());
    EXPECT_EQ(stalled.error().message(), "Failed to send usage tracking request");
}

// The two replies are used in order: dropped for the background sign_out, then success:false for
// sign_in. drain_runtime makes the background send take the first one.
TEST_F(UsageEvents, DebugLinesAreTaggedAndNameTheOutcome) {
    enable_debug_logging();
    api.script(AccountApiFake::kTrackUsage, Reply::dropped());
    api.script(AccountApiFake::kTrackUsage, Reply::json(200, Json{{"success", false}}));
    ::testing::internal::CaptureStderr();
    track_usage_event("tok", "sign_out", std::nullopt);
    drain_runtime();
    ASSERT_TRUE(post_usage_event("tok", "sign_in", std::nullopt).ok());
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("[AUTH] Usage tracking failed for event 'sign_out': Failed to send usage tracking request"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("[AUTH] Usage tracking returned success=false for event 'sign_in'"), std::string::npos)
        << lines;
}

// A 60-second timeout leaves release_stalls as the only end of a stall. With two workers, two of
// the three background sends are held at once; the third stays queued.
TEST_F(UsageEvents, StalledDetachedEventsHoldUpNobody) {
    BuildSettings patient = build_settings();
    patient.account_short_timeout = std::chrono::seconds(60);  // only the release ends the stall
    override_build_settings_for_tests(patient);
    process_env_workers("2");
    mark_main_thread();
    // set_default holds every usage request, not just the next one.
    api.set_default(AccountApiFake::kTrackUsage, Reply::stalled(Reply::json(200, Json{{"success", true}})));

    auto sender = std::async(std::launch::async, [] {
        for (int i = 0; i < 3; ++i) track_usage_event("tok", "sign_in", std::nullopt);
    });
    ASSERT_TRUE(api.server().wait_for_stalled(2));
    EXPECT_EQ(sender.wait_for(std::chrono::seconds(5)), std::future_status::ready);  // returned while held
    // A main-thread wait on the network still gets through.
    auto info = run_blocking([] { return validate_token("tok"); });
    EXPECT_TRUE(info.ok()) << info.error().full();
    api.server().release_stalls();
    // All three events reach the server after release, so the queued one was not lost.
    ASSERT_TRUE(api.server().wait_for_requests(AccountApiFake::kTrackUsage, 3));
}

}  // namespace
}  // namespace qm
