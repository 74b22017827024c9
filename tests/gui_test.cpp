/*
 * These tests cover the GUI layer on the headless window system. InputQueue is driven directly
 * against an ImGui context to show how queued events are spread over successive frames.
 * WindowSession then runs frame callbacks in windows that the automation calls inspect and drive
 * from the test thread: widgets, open_windows, click, type_text and press_key. Frames update state
 * the test reads, through atomics or by reference, checked after finish or through the automation
 * calls. run_window tests show the blocked caller still running its own posted work, the errors
 * from a nested run and from a throwing frame, and that an idle window stops drawing.
 */
#include <gtest/gtest.h>

#include "platform/keys.h"

#include <atomic>
#include <imgui.h>

#include "gui/automation.h"
#include "gui/context.h"
#include "gui/input.h"
#include "gui/widgets.h"
#include "gui/window.h"
#include "platform/sim/desktop.h"
#include "support/gui_session.h"

namespace qm {
namespace {

using testing::widget;
using testing::WindowSession;

gui::WindowOptions options(std::string title) {
    gui::WindowOptions o;
    o.title = std::move(title);
    o.kind = "Test";
    o.inner_size = {320, 240};
    return o;
}

// Each apply stands for one frame. The first applies the move and the press, the second the
// release. The text is held back until a third frame in which no button changes. The after_frame
// callback is not run by apply; it comes back as a marker for the caller to run once that frame is
// done.
TEST(GuiInput, APressAndItsReleaseLandInSeparateFramesAndTextWaitsForTheClick) {
    gui::Context context;
    context.make_current();
    ImGuiIO& io = ImGui::GetIO();
    gui::InputQueue queue;
    int done = 0;
    queue.push(gui::InputEvent::mouse_move(10, 20));
    queue.push(gui::InputEvent::mouse_button(gui::MouseButton::Left, true));
    queue.push(gui::InputEvent::mouse_button(gui::MouseButton::Left, false));
    queue.push(gui::InputEvent::chars("hi"));
    queue.push(gui::InputEvent::after_frame([&] { ++done; }));

    EXPECT_TRUE(queue.apply(io).empty());
    EXPECT_EQ(io.MousePos.x, 10);
    EXPECT_TRUE(io.MouseDown[0]);
    EXPECT_TRUE(queue.apply(io).empty());
    EXPECT_FALSE(io.MouseDown[0]);
    EXPECT_EQ(io.InputQueueCharacters.Size, 0) << "text waits for a frame without a button change";
    auto markers = queue.apply(io);
    EXPECT_EQ(io.InputQueueCharacters.Size, 2);
    ASSERT_EQ(markers.size(), 1u);
    markers[0]();
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(queue.pending());
}

// Releasing focus clears held modifiers, so Ctrl is not left stuck down. Key names must match
// exactly: "Esc" is not accepted as an alias for "Escape".
TEST(GuiInput, ModifiersFollowTheirKeysAndFocusLossReleasesEverything) {
    gui::Context context;
    context.make_current();
    ImGuiIO& io = ImGui::GetIO();
    gui::InputQueue queue;
    queue.push(gui::InputEvent::key(gui::Key::LeftCtrl, true));
    (void)queue.apply(io);
    EXPECT_TRUE(io.KeyCtrl);
    queue.push(gui::InputEvent::focus_lost());
    (void)queue.apply(io);
    EXPECT_FALSE(io.KeyCtrl);
    EXPECT_EQ(gui::key_from_name("Escape"), gui::Key::Escape);
    EXPECT_EQ(gui::key_from_name("Esc"), std::nullopt);
}

// In ImGui, the part of a label after ## only distinguishes the ID, so the disabled button is
// listed and clicked as "Later". Clicking it fails with a message naming it, and clicking an
// unknown widget fails too. Only the Close click succeeds, and the window is gone once finish
// returns.
TEST(GuiWindow, ReadsWidgetsAndClosesOnAScriptedClick) {
    std::atomic<int> clicks{0};
    WindowSession session(options("Clicker"), [&](gui::Frame& frame) {
        gui::CentralPanel panel;
        gui::label("Hello");
        if (gui::button("Close")) {
            ++clicks;
            frame.close();
        }
        ImGui::BeginDisabled();
        (void)gui::button("Later##disabled");
        ImGui::EndDisabled();
    });
    session.wait_open();
    auto widgets = session.widgets();
    EXPECT_EQ(widget(widgets, "Hello").kind, "text");
    EXPECT_EQ(widget(widgets, "Close").kind, "button");
    EXPECT_TRUE(widget(widgets, "Close").enabled);
    EXPECT_FALSE(widget(widgets, "Later").enabled);
    auto windows = gui::open_windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].title, "Clicker");
    EXPECT_EQ(windows[0].kind, "Test");

    auto disabled = gui::click("Clicker", "Later");
    ASSERT_FALSE(disabled.ok());
    EXPECT_EQ(disabled.error().message(), "The widget 'Later' is disabled");
    EXPECT_FALSE(gui::click("Clicker", "Nothing").ok());

    auto clicked = gui::click("Clicker", "Close");
    ASSERT_TRUE(clicked.ok()) << clicked.error().full();
    EXPECT_TRUE(session.finish().ok());
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(gui::open_windows().empty()) << "the window is gone once the click has been handled";
    EXPECT_EQ(gui::window_system_name(), "headless");
}

// "##Name" has no visible label, yet the field is still found as "Name". Typed text is appended
// after the existing "ab", and multi-byte UTF-8 passes through unchanged. A password field is
// reported as kind "password", with one '*' per typed character: "1234" shows as "****". The bound
// strings still hold the real text after finish.
TEST(GuiWindow, TypedTextReachesTheFieldAndPasswordsAreRecordedMasked) {
    std::string name = "ab";
    std::string secret;
    WindowSession session(options("Fields"), [&](gui::Frame& frame) {
        gui::CentralPanel panel;
        (void)gui::input_text("##Name", name);
        (void)gui::input_text("PIN", secret, true);
        if (frame.key_pressed(gui::Key::Escape)) frame.close();
    });
    session.wait_open();
    ASSERT_TRUE(gui::type_text("Fields", "Name", "c\xE2\x80\x94" "d").ok());
    ASSERT_TRUE(gui::type_text("Fields", "PIN", "1234").ok());
    auto widgets = session.widgets();
    EXPECT_EQ(widget(widgets, "Name").value, "abc\xE2\x80\x94" "d");
    EXPECT_EQ(widget(widgets, "PIN").kind, "password");
    EXPECT_EQ(widget(widgets, "PIN").value, "****");
    ASSERT_TRUE(gui::press_key("Fields", gui::Key::Escape).ok());
    EXPECT_TRUE(session.finish().ok());
    EXPECT_EQ(name, "abc\xE2\x80\x94" "d");
    EXPECT_EQ(secret, "1234");
}

TEST(GuiWindow, TwoWindowsTakeTheirOwnInput) {
    std::atomic<int> left{0}, right{0};
    // Each window's callback captures its own counter by reference, so clicks on Left can only
    // ever change left.
    auto make = [](std::atomic<int>& count) {
        return [&count](gui::Frame& frame) {
            gui::CentralPanel panel;
            if (gui::button("Count")) ++count;
            if (gui::button("Close")) frame.close();
        };
    };
    WindowSession a(options("Left"), make(left));
    WindowSession b(options("Right"), make(right));
    a.wait_open();
    b.wait_open();
    EXPECT_EQ(gui::open_windows().size(), 2u);
    ASSERT_TRUE(gui::click("Left", "Count").ok());
    ASSERT_TRUE(gui::click("Left", "Count").ok());
    ASSERT_TRUE(gui::click("Right", "Count").ok());
    EXPECT_EQ(left, 2);
    EXPECT_EQ(right, 1);
    ASSERT_TRUE(gui::click("Right", "Close").ok());
    EXPECT_TRUE(b.finish().ok());
    ASSERT_TRUE(gui::click("Left", "Close").ok());
    EXPECT_TRUE(a.finish().ok());
}

TEST(GuiWindow, TheCallersMessagesArePumpedWhileTheWindowIsOpen) {
    // The caller blocks in run_window; what is owed to its thread (hook callbacks, posted messages
    // for its windows) still runs there.
    auto& sim = platform::sim::desktop().windows();
    platform::ThreadId caller = sim.current_thread_id();
    std::atomic<platform::ThreadId> delivered_on{0};
    std::atomic<platform::ThreadId> dispatched_on{0};
    // The procedure registered for window 42 records which thread dispatches the posted message
    // sent to that window.
    sim.set_window_procedure(42, [&](const platform::Message&) {
        dispatched_on = sim.current_thread_id();
        return std::int64_t{0};
    });
    auto result = gui::run_window(options("Pumping"), [&](gui::Frame& frame) {
        if (frame.first()) {
            sim.post_delivery(caller, [&] { delivered_on = sim.current_thread_id(); });
            (void)sim.post_thread_message(caller, {42, 0x0400, 0, 0});
            (void)sim.post_thread_message(caller, {platform::kNoWindow, 0x0012, 0, 0});  // WM_QUIT
        }
        // Frames keep redrawing every 5 ms until both the delivery and the dispatch have run. Each
        // thread id is 0 until the corresponding work has run.
        if (delivered_on != 0 && dispatched_on != 0) frame.close();
        else frame.redraw_after(std::chrono::milliseconds(5));
    });
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(delivered_on, caller);
    EXPECT_EQ(dispatched_on, caller);
    // A quit posted meanwhile is left for the caller's own loop (behind the wake-up's WM_NULL).
    auto quit = sim.peek_message();
    while (quit && quit->id == platform::kWmNull) quit = sim.peek_message();
    ASSERT_TRUE(quit.has_value());
    EXPECT_EQ(quit->id, 0x0012u);
    // The simulated desktop is shared across tests, so the procedure for 42 is removed before the
    // test ends.
    sim.remove_window_procedure(42);
}

// The first frame tries to nest run_window from the GUI thread, which is refused. Every frame then
// throws. finish reports the exception's text prefixed with "The window's frame failed: ".
TEST(GuiWindow, RunWindowFromTheGuiThreadAndAFailingFrameAreErrors) {
    std::optional<Result<void>> nested;
    WindowSession session(options("Nested"), [&](gui::Frame& frame) {
        if (frame.first()) nested.emplace(gui::run_window(options("Inner"), [](gui::Frame&) {}));
        throw std::runtime_error("boom");
    });
    auto result = session.finish();
    ASSERT_TRUE(nested.has_value());
    ASSERT_FALSE(nested->ok());
    EXPECT_EQ(nested->error().message(), "A window cannot be run from the GUI thread");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "The window's frame failed: boom");
}

// After the window opens, the frame count is sampled twice, 200 ms apart. An equal count shows
// that no frames are drawn without input. At most 4 frames may be drawn while the window first
// settles.
TEST(GuiWindow, AnIdleWindowDrawsNoFrames) {
    std::atomic<int> frames{0};
    WindowSession session(options("Idle"), [&](gui::Frame& frame) {
        ++frames;
        gui::CentralPanel panel;
        gui::label("Idle");
        if (gui::button("Close")) frame.close();
    });
    session.wait_open();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int settled = frames;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(frames, settled) << "an idle window draws no frames";
    EXPECT_LE(settled, 4);
    ASSERT_TRUE(gui::click("Idle", "Close").ok());
    EXPECT_TRUE(session.finish().ok());
}

}  // namespace
}  // namespace qm
