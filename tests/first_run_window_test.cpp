/*
 * Drives the first-run notification end to end through a simulated GUI and the settings table.
 * StartupStep runs show_first_run_notification on its own thread while the test finds the window
 * by title, inspects its widgets and closes it. Afterwards the first_run_notification_shown
 * setting must read "true", with the manual clock's time as updated_at. Other cases cover stored
 * values other than exactly "true", the message-box fallback when no window system runs, a
 * poisoned database, and the window's layout and options on their own.
 */
#include <gtest/gtest.h>

#include <thread>

#include "database.h"
#include "first_run_window.h"
#include "gui/automation.h"
#include "support/app_data_fixture.h"
#include "support/gui_session.h"
#include "window_registry.h"

namespace qm {
namespace {

using testing::has_widget;
using testing::widget;

// This one string serves as window title, heading text and message box caption.
constexpr const char* kTitle = "Quillmate is Running";

// Each helper takes the database lock and releases it within the call.
class FirstRunTest : public testing::AppDataTest {
protected:
    // Gives nullopt while the key has never been written.
    static std::optional<std::string> stored(const char* key = "first_run_notification_shown") {
        auto db = database_handle();
        auto lock = db.lock();
        return get_setting(lock->conn(), key).value();
    }
    static void store(const char* value) {
        auto db = database_handle();
        auto lock = db.lock();
        ASSERT_TRUE(set_setting(lock->conn(), "first_run_notification_shown", value).ok());
    }
    static std::int64_t stored_updated_at() {
        auto db = database_handle();
        auto lock = db.lock();
        // Reads updated_at straight from the settings table to compare it with the clock time set
        // before the mark was written.
        auto stmt = lock->conn().prepare("SELECT updated_at FROM settings WHERE key = 'first_run_notification_shown'");
        EXPECT_TRUE(stmt.ok());
        EXPECT_TRUE((*stmt)->step().value());
        return (*stmt)->column_int64(0);
    }
};

// The start-up step on its own thread, as start-up would run it on the main thread.
class StartupStep {
public:
    // The step blocks until its window closes, so it runs on a thread while the test drives the
    // GUI. The destructor joins, so leaving the scope waits for the step to end.
    StartupStep() : thread_([] { show_first_run_notification(); }) {}
    ~StartupStep() { join(); }
    void join() {
        // join may be called early and again by the destructor; joinable turns the second call
        // into nothing.
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

TEST_F(FirstRunTest, ANewInstallationShowsTheWindowOnceAndMarksItWhenClosed) {
    // Fixes the wall clock so the mark's updated_at can be compared exactly afterwards.
    manual_clock().set_wall(from_unix_seconds(1'700'000'500));
    {
        StartupStep step;
        ASSERT_TRUE(gui::wait_for_window(kTitle).ok());
        EXPECT_TRUE(is_window_open(WindowKind::FirstRunNotification));
        auto widgets = gui::read_widgets(kTitle).value();
        EXPECT_EQ(widgets.at(0).kind, "image");
        EXPECT_EQ(widgets.at(0).label, "app_icon");
        EXPECT_EQ(widgets.at(0).width, 64);
        EXPECT_EQ(widget(widgets, kTitle).kind, "heading");
        EXPECT_EQ(widget(widgets, "Quillmate is now running in your system tray.").kind, "text");
        EXPECT_EQ(widget(widgets, "> Toggle Quillmate to 'On'").kind, "text");
        EXPECT_EQ(widget(widgets, "Right-click the Quillmate icon in the system tray to access settings and options.").colour,
                  0x646464FFu);
        EXPECT_TRUE(widget(widgets, "OK").focused) << "OK has the keyboard focus from the first frame";
        EXPECT_EQ(stored(), std::nullopt) << "marked only once the window has closed";
        // Clicking OK closes the window. Leaving the block then joins the step, so the mark is
        // read only after the step has written it.
        ASSERT_TRUE(gui::click(kTitle, "OK").ok());
    }
    EXPECT_EQ(stored(), "true");
    EXPECT_EQ(stored_updated_at(), 1'700'000'500);
    EXPECT_FALSE(any_window_open());
    show_first_run_notification();  // the next start: nothing opens, nothing blocks
    EXPECT_TRUE(gui::open_windows().empty());
}

// A stored value that is not the exact text "true", including one in another case, still opens the
// window. Enter closes it, and the mark is rewritten as "true".
TEST_F(FirstRunTest, OnlyTheExactTextTrueSkipsTheWindowAndEnterCloses) {
    for (const char* value : {"false", "TRUE"}) {
        store(value);
        StartupStep step;
        ASSERT_TRUE(gui::wait_for_window(kTitle).ok()) << value;
        ASSERT_TRUE(gui::press_key(kTitle, gui::Key::Enter).ok());
        // Join before reading the setting, because the mark is written on the step's thread after
        // the window closes.
        step.join();
        EXPECT_EQ(stored(), "true") << value;
    }
}

TEST_F(FirstRunTest, AWindowThatCannotRunFallsBackToAMessageBoxAndStillMarks) {
    platform::process().set_env("QUILLMATE_GUI", "gl");  // not linked into the tests: every window fails
    ::testing::internal::CaptureStderr();
    // Runs on the test thread, since nothing blocks once the window fails. The failure reaches
    // stderr with each layer's prefix, then the message box is shown.
    show_first_run_notification();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "Failed to show first run notification window: Failed to run first run notification window: "
              "The window system 'gl' is not available in this program\n");
    auto boxes = platform::sim::desktop().dialogs().message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Quillmate is Running");
    EXPECT_EQ(boxes[0].text,
              "Quillmate is now running in your system tray.\n\nIf you don't see the Quillmate icon, click the "
              "'Show hidden icons' arrow (^) in the notification area.");
    EXPECT_EQ(boxes[0].icon, platform::MessageBoxIcon::Information);
    // The setting is marked even though only the fallback box appeared.
    EXPECT_EQ(stored(), "true");
    EXPECT_FALSE(any_window_open());
}

TEST_F(FirstRunTest, ALockedOutDatabaseEndsTheStep) {
    // With the database unusable, the step returns without opening a window or a message box.
    database_handle().poison_for_tests();
    show_first_run_notification();
    EXPECT_TRUE(gui::open_windows().empty());
    EXPECT_FALSE(any_window_open());
}

// Runs the view alone with no icon. The heading becomes the first widget, placed below the panel
// margin plus 20 of spacing, and OK has focus on the first frame. Escape closes the window so the
// session can finish.
TEST(FirstRunWindowView, WithoutAnIconTheHeadingFollowsTheFirstSpace) {
    FirstRunWindow state;
    testing::WindowSession session(first_run_window_options(std::nullopt),
                                   [&state](gui::Frame& frame) { first_run_window_update(frame, state); });
    session.wait_open();
    auto widgets = session.widgets();
    EXPECT_FALSE(has_widget(widgets, "app_icon"));
    ASSERT_FALSE(widgets.empty());
    EXPECT_EQ(widgets[0].kind, "heading");
    EXPECT_EQ(widgets[0].y, 8 + 20) << "the panel's margin, then 20 of space";
    EXPECT_TRUE(state.ok_focused);
    ASSERT_TRUE(gui::press_key(kTitle, gui::Key::Escape).ok());
    EXPECT_TRUE(session.finish().ok());
}

TEST(FirstRunWindowView, OptionsCentreTheWindow) {
    auto options = first_run_window_options(std::nullopt);
    EXPECT_EQ(options.title, kTitle);
    EXPECT_EQ(options.inner_size.width, 500);
    EXPECT_EQ(options.inner_size.height, 520);
    // Centred on a 1920 by 1080 screen: half the screen minus half the 500 by 520 window gives
    // 710, 280.
    EXPECT_EQ(*options.position, (platform::Point{1920 / 2 - 250, 1080 / 2 - 260}));
    EXPECT_FALSE(options.resizable);
}

}  // namespace
}  // namespace qm
