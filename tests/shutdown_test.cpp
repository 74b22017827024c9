// The shutdown after the loop: its order with an open window, the usage event a usable sign-in
// gets, and the hook removal that can fail.

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "logging.h"
#include "platform/sim/desktop.h"
#include "shutdown.h"
#include "support/startup_fixture.h"
#include "window_registry.h"

namespace qm {
namespace {

using fakes::AccountApiFake;
using platform::sim::KeyboardCall;

// Adds one helper to the start-up fixture. The helper picks the shutdown events out of everything
// the fake account API recorded on its usage endpoint.
class Shutdown : public testing::StartupTest {
protected:
    // Parses each recorded usage request body as JSON and keeps, in recorded order, the bodies
    // whose eventType is "shutdown". Any other usage event sent during start-up is not counted.
    std::vector<Json> shutdown_events() {
        std::vector<Json> out;
        for (const auto& r : api.requests(AccountApiFake::kTrackUsage)) {
            Json body = Json::parse(r.body);
            if (body["eventType"] == "shutdown") out.push_back(body);
        }
        return out;
    }
};

TEST_F(Shutdown, ClosesTheWindowsThenSendsTheEventThenRemovesTheHookAndTheOverlay) {
    desktop().process().set_arguments({"quillmate", "--debug"});
    store(sign_in(3600));
    start();
    WindowId id = register_window(WindowKind::About);
    std::optional<std::size_t> events_when_closed;
    // The thread attached to the window's close handle counts the shutdown events already sent at
    // the moment the window closes. The 0 expected below proves the windows close before the event
    // goes out.
    ASSERT_TRUE(attach_close_handle(id, std::thread([&] { events_when_closed = shutdown_events().size(); })));

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(shut_down(ShutdownInitiator::User).ok());
    std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(events_when_closed, std::optional<std::size_t>(0));
    auto events = shutdown_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["metadata"]["shutdown_type"], "user");
    EXPECT_TRUE(events[0]["metadata"]["uptime_seconds"].is_number_float());
    // The last usage request carries the stored sign-in's token as its bearer.
    EXPECT_EQ(fakes::AccountApiFake::bearer_token(api.requests(AccountApiFake::kTrackUsage).back()), "id-1");
    EXPECT_EQ(keyboard().hook_count(), 0u);
    EXPECT_TRUE(windows().popups_of_class(kOverlayClassName).empty());

    // Each "[^]*" matches any run of characters, newlines included, so other log lines may fall in
    // between. The pattern only fixes the order of the five lines and that uptime is printed with
    // two decimals.
    const std::regex order(
        "\\[SHUTDOWN\\] Cleanup started \\(initiated by: user\\)[^]*"
        "\\[SHUTDOWN\\] Uninstalling keyboard hook\\.\\.\\.[^]*"
        "\\[SHUTDOWN\\] Cleaning up overlay\\.\\.\\.[^]*"
        "\\[SHUTDOWN\\] Shutting down password detection\\.\\.\\.[^]*"
        "\\[SHUTDOWN\\] Quillmate shutdown complete \\(uptime: \\d+\\.\\d\\ds, initiated by: user\\)");
    EXPECT_TRUE(std::regex_search(log, order)) << log;
}

TEST_F(Shutdown, TheProgramRunsFromStartThroughTheLoopToAShutdownOnQuit) {
    store(sign_in(3600));
    auto& win = windows();
    // The quit is posted to this thread before the program runs. Its message loop therefore finds
    // the quit waiting, and the run ends through the ordinary shutdown.
    ASSERT_EQ(win.post_thread_message(win.current_thread_id(), {platform::kNoWindow, platform::kWmQuit, 0, 0}),
              platform::kStatusSuccess);
    auto result = run_program();
    ASSERT_TRUE(result.ok()) << result.error().full();
    EXPECT_EQ(keyboard().hook_count(), 0u);
    auto events = shutdown_events();
    ASSERT_EQ(events.size(), 1u) << "the quit outlived the start-up's network waits";
    EXPECT_EQ(events[0]["metadata"]["shutdown_type"], "user");
}

TEST_F(Shutdown, OnlyAnUnexpiredSignInGetsTheEventWithItsInitiator) {
    struct Case {
        std::optional<std::int64_t> expires_in;  // none: no stored sign-in
        ShutdownInitiator initiator;
        std::optional<std::string> sent;
    };
    const Case cases[] = {
        {3600, ShutdownInitiator::System, "system"},
        {std::nullopt, ShutdownInitiator::User, std::nullopt},
        {0, ShutdownInitiator::User, std::nullopt},  // expired this very second: nothing is refreshed at exit
    };
    // The program is started once and shut down once per case, so every case after the first calls
    // shut_down again on the same started program and still expects success.
    start();
    for (const auto& c : cases) {
        // The trace shows -1 when a case has no stored sign-in.
        SCOPED_TRACE(c.expires_in.value_or(-1));
        // Cleared per case so shutdown_events sees only this case's requests.
        api.server().clear_requests();
        {
            // The database lock lives only inside this block. It is released before the next
            // sign-in is stored and before shutdown runs.
            auto db = database_handle().lock();
            ASSERT_TRUE(delete_auth_token(db->conn()).ok());
        }
        if (c.expires_in) store(sign_in(*c.expires_in));
        ASSERT_TRUE(shut_down(c.initiator).ok());
        auto events = shutdown_events();
        ASSERT_EQ(events.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(events[0]["metadata"]["shutdown_type"], *c.sent);
        }
        // Checked in every case, the unexpired sign-in included, so no case's shutdown makes a
        // request to the secure token fake.
        EXPECT_TRUE(secure_token.requests().empty());
    }
}

TEST_F(Shutdown, AHookThatCannotBeRemovedEndsTheShutdownWithTheSystemError) {
    start();
    keyboard().fail(KeyboardCall::RemoveHook, 1404);
    // The first test's log puts overlay cleanup after hook removal. An overlay popup still present
    // below therefore shows the shutdown stopped at the failed hook step and returned the scripted
    // code as its whole error text.
    auto result = shut_down(ShutdownInitiator::User);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().full(), "WIN32_ERROR(1404)");
    EXPECT_EQ(windows().popups_of_class(kOverlayClassName).size(), 1u) << "the steps after it are skipped";
}

TEST_F(Shutdown, AHookInstalledWithoutAHandleIsKeptAndTheExitStaysClean) {
    // From here every hook install reports success but hands back the null hook handle, and
    // start-up only warns about it.
    keyboard().give_null_hook_handles(true);
    ::testing::internal::CaptureStderr();
    start();
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Warning: "), std::string::npos);
    // The hook state holds an engaged optional containing kNoHook, not an empty optional.
    EXPECT_EQ(hook_state_handle()->lock()->hook, std::optional<platform::HookHandle>(platform::kNoHook));
    EXPECT_TRUE(shut_down(ShutdownInitiator::User).ok());
    EXPECT_TRUE(windows().popups_of_class(kOverlayClassName).empty());
}

}  // namespace
}  // namespace qm
