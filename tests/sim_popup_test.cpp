// The simulated desktop's popup windows: classes, styles and placement, paint requests, timers on
// the injectable clock, mouse messages with leave tracking, and destroying a window from its own
// procedure.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/sim/desktop.h"
#include "support/clock.h"

namespace qm::platform {
namespace {

// Shorthand for the simulated desktop's window manager.
sim::SimWindows& win() { return sim::desktop().windows(); }

// A popup whose procedure records every message and paints one fill per WM_PAINT.
class SimPopup : public ::testing::Test {
protected:
    // Installs the manual clock first, so timers fire only when a test advances it. Then registers
    // the class and creates the popup, which starts hidden.
    void SetUp() override {
        set_clock(manual);
        // The procedure captures this, so it relies on the fixture outliving the popup.
        WindowClass window_class{"TestPopup", kCsHRedraw | kCsVRedraw, [this](const Message& m) { return handle(m); }};
        ASSERT_EQ(win().register_class(window_class), kStatusSuccess);
        auto made = win().create_popup(PopupSpec{"TestPopup", "Test", kWsPopup,
                                                 kWsExNoActivate | kWsExLayered | kWsExToolWindow, {0, 0, 200, 50}});
        ASSERT_TRUE(made.ok());
        popup = *made;
    }

    // Records each message, then runs the test's hook if there is one. WM_PAINT always reaches
    // end_paint, even when begin_paint gives no surface, and then draws nothing. Every other
    // message goes to the default procedure.
    std::int64_t handle(const Message& m) {
        seen.push_back(m);
        if (on_message) on_message(m);
        if (m.id != kWmPaint) return win().default_window_procedure(m);
        PaintSurface* surface = win().begin_paint(m.window);
        if (surface) surface->fill_rect({0, 0, 1, 1}, 0x123456);
        win().end_paint(m.window);
        return 0;
    }

    // Returns the message ids seen so far and clears them, so each check sees only what arrived
    // since the previous call.
    std::vector<std::uint32_t> ids() {
        std::vector<std::uint32_t> out;
        for (const auto& m : seen) out.push_back(m.id);
        seen.clear();
        return out;
    }

    std::shared_ptr<ManualClock> manual = std::make_shared<ManualClock>();
    WindowHandle popup = kNoWindow;
    std::vector<Message> seen;
    // An optional per-test hook that runs on each message before it is handled.
    std::function<void(const Message&)> on_message;
};

TEST_F(SimPopup, ClassesStylesPlacementAndActivation) {
    // A second class with the same name is refused.
    EXPECT_EQ(win().register_class({"TestPopup", 0, [](const Message&) { return std::int64_t{0}; }}),
              kStatusClassAlreadyExists);
    EXPECT_FALSE(win().create_popup(PopupSpec{"Missing", "x", kWsPopup, 0, {}}).ok());
    WindowHandle app = win().open_app("Notes");

    auto view = win().popup(popup);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->title, "Test");
    EXPECT_FALSE(view->visible);
    EXPECT_EQ(view->thread, win().current_thread_id());
    EXPECT_EQ(*win().get_window_long(popup, kGwlExStyle) & kWsExNoActivate, kWsExNoActivate);

    // show_window returns the earlier visibility: false the first time, true once the popup is
    // shown.
    EXPECT_FALSE(win().show_window(popup, kSwShowNa));
    EXPECT_TRUE(win().show_window(popup, kSwShowNa)) << "reports the earlier visibility";
    EXPECT_EQ(win().set_window_pos(popup, kHwndTopmost, 30, 40, 120, 60, kSwpNoActivate), kStatusSuccess);
    EXPECT_EQ(win().foreground_window(), app) << "neither call activates";
    // The window rect is built from x, y, width and height: 30 + 120 and 40 + 60.
    EXPECT_EQ(*win().window_rect(popup), (Rect{30, 40, 150, 100}));
    EXPECT_EQ(*win().client_rect(popup), (Rect{0, 0, 120, 60}));
    // A client point is offset by the window's origin, e.g. (5,6) becomes (35,46).
    EXPECT_EQ(*win().client_to_screen(popup, {5, 6}), (Point{35, 46}));
    EXPECT_TRUE(win().popup(popup)->topmost);
    // With NoSize the popup moves to (0,0) and keeps its 120x60 size.
    EXPECT_EQ(win().set_window_pos(popup, kNoWindow, 0, 0, 0, 0, kSwpNoSize | kSwpNoZOrder | kSwpNoActivate),
              kStatusSuccess);
    EXPECT_EQ(*win().window_rect(popup), (Rect{0, 0, 120, 60}));

    EXPECT_EQ(win().set_layered_alpha(popup, 230), kStatusSuccess);
    EXPECT_EQ(win().popup(popup)->alpha, std::optional<std::uint8_t>(230));
    win().fail(sim::WindowsCall::SetLayeredAlpha, kStatusAccessDenied);
    EXPECT_EQ(win().set_layered_alpha(popup, 1), kStatusAccessDenied);
    win().clear_failure(sim::WindowsCall::SetLayeredAlpha);

    EXPECT_EQ(win().set_window_pos(popup, kHwndTopmost, 0, 0, 120, 60, 0), kStatusSuccess);
    EXPECT_EQ(win().foreground_window(), popup) << "without SWP_NOACTIVATE the popup takes the foreground";

    EXPECT_TRUE(win().show_window(popup, kSwHide));
    EXPECT_FALSE(win().popup(popup)->visible);
    EXPECT_EQ(win().destroy_popup(popup), kStatusSuccess);
    EXPECT_FALSE(win().popup(popup));
    EXPECT_FALSE(win().window_rect(popup).ok());
    EXPECT_EQ(win().destroy_popup(popup), sim::kStatusInvalidWindowHandle);
}

TEST_F(SimPopup, PaintComesForVisibleWindowsAfterPostedMessagesAndIsRecorded) {
    win().pump_until_idle();
    EXPECT_TRUE(ids().empty()) << "a hidden window is not painted";
    win().show_window(popup, kSwShowNa);
    // The posted timer message is delivered before the paint.
    win().fire_timer(popup, 7);
    win().pump_until_idle();
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{kWmTimer, kWmPaint}));
    ASSERT_EQ(win().last_paint(popup).size(), 1u);
    EXPECT_EQ(std::get<sim::FillCall>(win().last_paint(popup)[0]).colour, 0x123456u);

    win().set_window_pos(popup, kNoWindow, 5, 5, 200, 50, kSwpNoZOrder | kSwpNoActivate);
    win().pump_until_idle();
    // The redraw class styles ask for a paint only when the size changes.
    EXPECT_TRUE(ids().empty()) << "a move without resizing needs no paint";
    win().set_window_pos(popup, kNoWindow, 5, 5, 200, 80, kSwpNoZOrder | kSwpNoActivate);
    // The resize and the explicit invalidate are merged into one paint, taking paint_count from 1
    // to 2.
    ASSERT_TRUE(win().invalidate(popup, false) == kStatusSuccess);
    win().pump_until_idle();
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{kWmPaint})) << "one paint for both requests";
    EXPECT_EQ(win().popup(popup)->paint_count, 2u);

    // With begin_paint failing, one WM_PAINT still arrives. Nothing is drawn and paint_count stays
    // at 2, and no repeat paint follows.
    win().fail(sim::WindowsCall::BeginPaint, kStatusAccessDenied);
    win().invalidate(popup, false);
    win().pump_until_idle();
    EXPECT_EQ(ids().size(), 1u) << "a failed begin_paint still validates";
    EXPECT_EQ(win().popup(popup)->paint_count, 2u);
}

TEST_F(SimPopup, TimersFireWhenTheClockReachesThemAndStopWhenKilled) {
    ASSERT_EQ(win().set_timer(popup, 1, std::chrono::milliseconds(100)), kStatusSuccess);
    // The popup's timer table keeps the interval for each timer id.
    EXPECT_EQ(win().popup(popup)->timers.at(1), std::chrono::milliseconds(100));
    win().pump_until_idle();
    EXPECT_TRUE(ids().empty());
    // 99 ms is one short of the interval, so nothing fires.
    manual->advance(std::chrono::milliseconds(99));
    win().pump_until_idle();
    EXPECT_TRUE(ids().empty());
    // A jump of 1000 ms, about ten intervals, gives one WM_TIMER, not ten.
    manual->advance(std::chrono::milliseconds(1000));
    win().pump_until_idle();
    ASSERT_EQ(seen.size(), 1u) << "a late timer fires once";
    EXPECT_EQ(seen[0].wparam, 1u);
    ids();
    // The timer fires again after one further interval.
    manual->advance(std::chrono::milliseconds(100));
    win().pump_until_idle();
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{kWmTimer}));
    EXPECT_EQ(win().kill_timer(popup, 1), kStatusSuccess);
    // Killing the timer a second time reports an invalid parameter.
    EXPECT_EQ(win().kill_timer(popup, 1), sim::kStatusInvalidParameter);
    manual->advance(std::chrono::seconds(1));
    win().pump_until_idle();
    EXPECT_TRUE(ids().empty());
}

TEST_F(SimPopup, MouseMessagesCarryClientPointsAndLeaveIsTrackedOnce) {
    WindowHandle app = win().open_app("Notes");
    win().show_window(popup, kSwShowNa);
    // The popup covers screen x 100 to 299 and y 200 to 249.
    win().set_window_pos(popup, kHwndTopmost, 100, 200, 200, 50, kSwpNoActivate);
    win().pump_until_idle();
    seen.clear();
    on_message = [](const Message& m) {
        // The hook asks for leave tracking on every mouse move.
        if (m.id == kWmMouseMove) (void)win().track_mouse_leave(m.window);
    };

    win().move_mouse({150, 210});
    win().move_mouse({299, 249});  // the last pixel inside
    win().pump_until_idle();
    ASSERT_EQ(seen.size(), 2u);
    // Screen (299,249) is client (199,49).
    EXPECT_EQ(mouse_point(seen[1]), (Point{199, 49}));
    EXPECT_TRUE(win().popup(popup)->tracking_leave);
    win().move_mouse({300, 249});
    win().move_mouse({310, 249});
    win().pump_until_idle();
    // The two moves still in seen are the ones from inside. The two moves outside produce only one
    // leave, even though tracking was asked for on every move.
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{kWmMouseMove, kWmMouseMove, kWmMouseLeave}));

    on_message = nullptr;
    // Asking for tracking while the cursor is already outside sends the leave message at once.
    EXPECT_EQ(win().track_mouse_leave(popup), kStatusSuccess);
    win().pump_until_idle();
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{kWmMouseLeave})) << "at once when the cursor is elsewhere";

    // A click delivers a move first, then the button down and up.
    win().click({110, 215});
    win().pump_until_idle();
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{kWmMouseMove, kWmLButtonDown, kWmLButtonUp}));
    EXPECT_EQ(win().foreground_window(), app) << "a WS_EX_NOACTIVATE popup is not activated by a click";
}

TEST_F(SimPopup, AWindowDestroyedInsideItsOwnProcedureDropsItsQueuedMessages) {
    win().show_window(popup, kSwShowNa);
    win().pump_until_idle();
    seen.clear();
    on_message = [this](const Message& m) {
        // Destroying the popup here also drops the queued messages after this one: the timer
        // message fired below.
        if (m.id == kWmLButtonDown) {
            EXPECT_EQ(win().destroy_popup(popup), kStatusSuccess);
        }
    };
    win().press_left({10, 10});
    win().fire_timer(popup, 1);
    win().pump_until_idle();
    // press_left produces only a move and a button down. The destroy drops the timer message
    // queued after them.
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{kWmMouseMove, kWmLButtonDown}));
    EXPECT_TRUE(win().popups_of_class("TestPopup").empty());
    // Destroying the last popup of a class leaves the class registered.
    EXPECT_TRUE(win().class_registered("TestPopup"));
}

}  // namespace
}  // namespace qm::platform
