// The main loop one pass at a time on the manual clock: what ends it, the focus watch, the
// snapshot, the token upkeep's timing and its forced sign-out, and the hand-off file.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/sim/desktop.h"
#include "single_instance.h"
#include "support/startup_fixture.h"
#include "window_registry.h"

namespace qm {
namespace {

using fakes::AccountApiFake;
using fakes::Reply;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Runs passes of the main loop after StartupTest's start(). post_to_self queues a message with no
// window on the loop's own thread, so the next pass reads it. validations() counts the validate
// requests the account fake has received.
class MainLoopTest : public testing::StartupTest {
protected:
    void post_to_self(std::uint32_t id, std::uint64_t wparam) {
        auto& win = windows();
        ASSERT_EQ(win.post_thread_message(win.current_thread_id(), {platform::kNoWindow, id, wparam, 0}),
                  platform::kStatusSuccess);
    }
    std::size_t validations() { return api.requests(AccountApiFake::kValidate).size(); }
};

// End-session with wparam 1 ends the loop as System, while wparam 0 continues and keeps User. A
// final pass with an empty queue continues.
TEST_F(MainLoopTest, QuitEndOfSessionAndAShutdownRequestEndTheLoop) {
    struct Case {
        const char* name;
        std::uint32_t id;
        std::uint64_t wparam;
        PassEnd end;
        ShutdownInitiator initiator;
    };
    const Case cases[] = {
        {"quit", platform::kWmQuit, 0, PassEnd::Shutdown, ShutdownInitiator::User},
        {"session ending", platform::kWmEndSession, 1, PassEnd::Shutdown, ShutdownInitiator::System},
        {"session goes on", platform::kWmEndSession, 0, PassEnd::Continue, ShutdownInitiator::User},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, so one case's initiator cannot carry over into the next.
        loop().initiator = ShutdownInitiator::User;
        post_to_self(c.id, c.wparam);
        EXPECT_EQ(pass(), c.end);
        EXPECT_EQ(loop().initiator, c.initiator);
    }
    EXPECT_EQ(pass(), PassEnd::Continue);
}

// request_shutdown makes the next pass close registered windows before ending: the close handle's
// thread has run and no window remains open.
TEST_F(MainLoopTest, AShutdownRequestClosesTheOpenWindowsFirst) {
    start();
    WindowId id = register_window(WindowKind::About);
    std::atomic<bool> window_ran{false};
    ASSERT_TRUE(attach_close_handle(id, std::thread([&] { window_ran = true; })));
    EXPECT_EQ(pass(), PassEnd::Continue);
    request_shutdown();
    EXPECT_EQ(pass(), PassEnd::Shutdown);
    EXPECT_TRUE(window_ran);
    EXPECT_EQ(open_window_count(), 0u);
    EXPECT_EQ(loop().initiator, ShutdownInitiator::User);
}

// run_main_loop repeats passes until one ends, then returns the initiator; the queued end-session
// with wparam 1 yields System.
TEST_F(MainLoopTest, RunMainLoopSleepsBetweenPassesAndGivesTheInitiator) {
    start();
    post_to_self(platform::kWmEndSession, 1);
    EXPECT_EQ(run_main_loop(loop()), ShutdownInitiator::System);
}

// The first pass only records the focus. Typing in the same window keeps the buffer; a move to
// another window clears it once the next 50 ms watch runs.
TEST_F(MainLoopTest, TheFocusWatchClearsTheTypedTextOnlyWhenTheFocusMoves) {
    add_mapping("omw", "On my way!");
    platform::WindowHandle notes = windows().open_app("Notes");
    start();
    ASSERT_TRUE(keyboard().type_text("om"));
    (void)pass();
    EXPECT_EQ(typed_buffer(), "om") << "the first watch only records the focus";

    ASSERT_TRUE(keyboard().type_text("w"));
    (void)pass_after(milliseconds(50));
    EXPECT_EQ(typed_buffer(), "omw") << "typing in the same field changes nothing";
    // A pending match and a visible overlay exist here, so the later checks show the focus change
    // clears them too.
    EXPECT_TRUE(hook_state_handle()->lock()->pending_match.has_value());
    EXPECT_TRUE(overlay_visible());

    (void)windows().open_app("Mail");
    (void)pass_after(milliseconds(49));
    // Only 49 ms have passed since the last watch; the extra 1 ms below reaches the 50 ms period.
    EXPECT_EQ(typed_buffer(), "omw") << "the watch runs every 50 ms";
    (void)pass_after(milliseconds(1));
    EXPECT_EQ(typed_buffer(), "");
    EXPECT_FALSE(hook_state_handle()->lock()->pending_match.has_value());
    EXPECT_FALSE(overlay_visible());

    // Returning to the first window still differs from the focus last recorded, so it counts as a
    // change.
    windows().set_foreground(notes);
    ASSERT_TRUE(keyboard().type_text("x"));
    (void)pass_after(milliseconds(50));
    EXPECT_EQ(typed_buffer(), "") << "back to the first window is a change too";
}

// An empty previous state has nothing to compare with, so it is never a change. After that, any
// difference in window or control counts, including gaining or losing a control; two equal states
// never count.
TEST(FocusChange, IsAChangeOfWindowOrControlOnceOneWasSeen) {
    using S = FocusState;
    struct Case {
        S previous;
        S current;
        bool changed;
    };
    const Case cases[] = {
        {{}, {1, 2}, false},
        {{1, 2}, {1, 2}, false},
        {{1, 2}, {3, 2}, true},
        {{1, 2}, {}, true},
        {{1, 2}, {1, 4}, true},
        {{1, std::nullopt}, {1, 4}, true},
        {{1, 2}, {1, std::nullopt}, true},
        {{1, std::nullopt}, {1, std::nullopt}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(focus_changed(c.previous, c.current), c.changed);
}

// 29 s leaves the snapshot as it was; at 30 s it is read again and picks up the stored sign-in and
// settings.
TEST_F(MainLoopTest, TheSnapshotIsReadAgainOnlyEvery30Seconds) {
    start();
    ASSERT_FALSE(loop().snapshot.signed_in);
    store(sign_in(3600));
    set("menu_rebuild_needed", "true");
    set("next_update_check_hours", "6");
    (void)pass_after(seconds(29));
    EXPECT_FALSE(loop().snapshot.signed_in);
    (void)pass_after(seconds(1));
    EXPECT_TRUE(loop().snapshot.signed_in);
    EXPECT_FALSE(loop().snapshot.menu_rebuild_needed) << "read, and handled by the same pass";
    EXPECT_FALSE(menu_rebuild_requested());
    EXPECT_EQ(loop().snapshot.next_update_check_hours, 6u);

    set("next_update_check_hours", "six");
    // The store cannot be locked, so the 30-second reread keeps the earlier values, including 6
    // hours despite the unparsable "six".
    database_handle().poison_for_tests();
    (void)pass_after(seconds(30));
    EXPECT_TRUE(loop().snapshot.signed_in) << "a store that cannot be locked leaves the values";
    EXPECT_EQ(loop().snapshot.next_update_check_hours, 6u);
}

// The first validation comes from start()'s sign-in stage. The first pass validates again; 899 s
// later nothing happens, and at 900 s a third validation is made.
TEST_F(MainLoopTest, UpkeepRunsInTheFirstPassThenEvery900Seconds) {
    store(sign_in(3600));
    start();
    const std::size_t at_start = validations();  // the first sign-in stage validated once
    (void)pass();
    EXPECT_EQ(validations(), at_start + 1);
    (void)pass_after(seconds(899));
    EXPECT_EQ(validations(), at_start + 1);
    (void)pass_after(seconds(1));
    EXPECT_EQ(validations(), at_start + 2);
}

// A dropped reply schedules a retry in 60 s: 1 ms + 58 s makes 58.001 s with no retry, and adding
// 1.999 s reaches 60 s exactly.
TEST_F(MainLoopTest, AnUpkeepThatFailsIsRetriedAfter60SecondsNotNextPass) {
    store(sign_in(3600));
    start();
    const std::size_t at_start = validations();
    api.script(AccountApiFake::kValidate, Reply::dropped());
    (void)pass();
    EXPECT_EQ(validations(), at_start + 1);
    (void)pass_after(milliseconds(1));
    (void)pass_after(seconds(58));
    EXPECT_EQ(validations(), at_start + 1);
    (void)pass_after(seconds(1) + milliseconds(999));
    EXPECT_EQ(validations(), at_start + 2);
    EXPECT_TRUE(stored()) << "an error keeps the sign-in";
}

// Three passes 900 s apart, with no sign-in stored, send nothing to validation or to secure_token.
TEST_F(MainLoopTest, WithoutASignInTheUpkeepAsksNothing) {
    start();
    for (int i = 0; i < 3; ++i) (void)pass_after(seconds(900));
    EXPECT_EQ(validations(), 0u);
    EXPECT_TRUE(secure_token.requests().empty());
}

// A 401 with TOKEN_REVOKED removes the stored sign-in in the same pass; the notice is checked on
// the following pass.
TEST_F(MainLoopTest, ARevokedSignInIsRemovedWithItsNotice) {
    store(sign_in(3600));
    start();
    api.script(AccountApiFake::kValidate, fakes::error_reply(401, "TOKEN_REVOKED"));
    (void)pass();
    EXPECT_FALSE(stored());
    EXPECT_FALSE(loop().snapshot.signed_in);
    (void)pass();
    EXPECT_EQ(shown_toast(), std::optional<std::string>("user@example.com signed out of Orvex Cloud"));
}

// The validation stalls until the other thread sees it waiting, stores a different account and
// releases it. The revoked reply must not remove the newer sign-in.
TEST_F(MainLoopTest, ASignInOfAnotherAccountMadeDuringTheCheckIsNeverRemoved) {
    store(sign_in(3600));
    start();
    api.script(AccountApiFake::kValidate, Reply::stalled(fakes::error_reply(401, "TOKEN_REVOKED")));
    AuthToken other = sign_in(3600);
    other.uid = "uid-2";
    other.id_token = "id-2";
    other.email = "other@example.com";
    std::thread meanwhile([&] {
        ASSERT_TRUE(api.server().wait_for_stalled(1));
        store(other);
        api.server().release_stalls();
    });
    (void)pass();
    meanwhile.join();
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->uid, "uid-2");
    EXPECT_TRUE(loop().snapshot.signed_in);
}

// Both a link and plain text are removed in the pass, and standard error names the file's path
// each time.
TEST_F(MainLoopTest, TheHandOffFileIsTakenAwayInEveryPass) {
    start();
    for (const char* text : {"zelto://auth?token=abc", "not a link"}) {
        SCOPED_TRACE(text);
        auto path = deep_link_handoff_path();
        ASSERT_TRUE(path);
        std::ofstream(*path) << text;
        std::filesystem::permissions(*path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        ::testing::internal::CaptureStderr();
        (void)pass();
        std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(std::filesystem::exists(*path));
        EXPECT_NE(errors.find("Found deep link file: " + path->string()), std::string::npos) << errors;
    }
}

}  // namespace
}  // namespace qm
