// Toast requests and their channel; the toast window driven through the sim pump, its timer on the
// injectable clock, the mouse and the recorded paint calls.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/sim/desktop.h"
#include "support/clock.h"
#include "support/paint_calls.h"
#include "toast.h"

namespace qm {
namespace {

using platform::Point;
using platform::Rect;
using platform::WindowHandle;
using testing::describe_paint;

TEST(Toast, RequestBeforeTheChannelExistsIsDroppedWithItsMessage) {
    ::testing::internal::CaptureStderr();
    notify("Early", 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Toast notification system not initialized\n");
    install_toast_channel();
    EXPECT_TRUE(take_queued_toasts().empty());
}

TEST(Toast, EntryPointsTitleQuillmateAndSetTheWarningFlag) {
    install_toast_channel();
    struct Case {
        std::function<void()> post;
        std::string message;
        bool warning;
    };
    std::vector<Case> cases = {
        {[] { notify("info", 0); }, "info", false},
        {[] { notify("success", 1); }, "success", false},
        {[] { notify("warn", 2); }, "warn", true},
        {[] { notify_kind("error", 3); }, "error", true},
        {[] { notify_kind("kind info", 0); }, "kind info", false},
        {[] { notify_owned("owned", true); }, "owned", true},
        {[] { show_toast("shown", false); }, "shown", false},
    };
    for (const auto& c : cases) c.post();
    auto queued = take_queued_toasts();
    ASSERT_EQ(queued.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(queued[i], (ToastRequest{"Quillmate", cases[i].message, cases[i].warning, std::nullopt}))
            << cases[i].message;
    }
    EXPECT_TRUE(take_queued_toasts().empty());
}

TEST(Toast, EveryThreadsRequestsArriveInTheirOwnOrder) {
    install_toast_channel();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i) notify_owned(std::to_string(t * 100 + i), false);
        });
    for (auto& thread : threads) thread.join();
    auto queued = take_queued_toasts();
    ASSERT_EQ(queued.size(), 100u);
    std::vector<int> last(4, -1);
    for (const auto& request : queued) {
        int value = std::stoi(request.message);
        EXPECT_GT(value % 100, last[value / 100]);
        last[value / 100] = value % 100;
    }
}

TEST(Toast, SendAfterTheReceivingEndIsGoneReportsAClosedChannel) {
    install_toast_channel();
    if (auto slot = toast_receiver_slot().lock()) slot->get().reset();
    ::testing::internal::CaptureStderr();
    show_toast("lost", true);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to send toast notification: sending on a closed channel\n");
}

// ---- The toast window ----

platform::sim::SimWindows& win() { return platform::sim::desktop().windows(); }

class ToastWindow : public ::testing::Test {
protected:
    void SetUp() override {
        set_clock(manual);
        win().set_screen_size(1920, 1080);
        ASSERT_EQ(register_toast_window_class(), platform::kStatusSuccess);
        set_dark(false);
    }

    static void set_dark(bool dark) {
        platform::sim::desktop().process().add_library(
            "uxtheme.dll", {{"ShouldAppsUseDarkMode", [dark] { return dark ? 1 : 0; }}});
    }
    static void show(const std::string& message) { show_toast_now("Quillmate", message, false, std::nullopt); }
    // The window of the shown toast, after its messages have been handled; none when nothing is shown.
    static std::optional<WindowHandle> shown() {
        win().pump_until_idle();
        return **toast_state().window.lock();
    }
    static std::string shown_message() { return **toast_state().message.lock(); }
    static Rect rect_of(WindowHandle window) { return *win().window_rect(window); }
    void advance(std::chrono::milliseconds by) { manual->advance(by); }

    std::shared_ptr<ManualClock> manual = std::make_shared<ManualClock>();
};

TEST_F(ToastWindow, AShownToastIsANonActivatingTopmostPopupInTheCorner) {
    WindowHandle app = win().open_app("Notes");
    show("Saved");
    auto window = shown();
    ASSERT_TRUE(window);
    auto view = win().popup(*window);
    EXPECT_EQ(view->class_name, "OrvexQuillmateToast");
    EXPECT_EQ(view->class_style, platform::kCsHRedraw | platform::kCsVRedraw);
    EXPECT_EQ(view->title, "Quillmate Toast");
    EXPECT_EQ(view->style & ~platform::kWsVisible, platform::kWsPopup);
    EXPECT_EQ(view->ex_style, platform::kWsExNoActivate | platform::kWsExLayered | platform::kWsExToolWindow |
                                  platform::kWsExTopmost);
    EXPECT_TRUE(view->visible);
    EXPECT_EQ(view->alpha, std::optional<std::uint8_t>(255));
    EXPECT_EQ(view->timers.at(1), std::chrono::milliseconds(100));
    EXPECT_EQ(win().foreground_window(), app);
    // Placed at (1920 − 370, 1080 − 120) with 350 × 50, then fitted to the measured 53.
    EXPECT_EQ(view->rect, (Rect{1550, 957, 1900, 1010}));
}

TEST_F(ToastWindow, QueuedRequestsFollowOneByOneEachWithItsFullDuration) {
    install_toast_channel();
    notify("first", 0);
    notify("second", 2);
    for (auto& request : take_queued_toasts())
        show_toast_now(request.title, request.message, request.warning, request.duration_ms);
    auto first = shown();
    ASSERT_TRUE(first);
    EXPECT_EQ(shown_message(), "first");
    ASSERT_EQ(toast_state().pending.lock().value()->size(), 1u);
    EXPECT_EQ(toast_state().pending.lock().value()->front().duration_ms, std::optional<std::uint64_t>(4000));

    advance(std::chrono::milliseconds(3999));
    EXPECT_EQ(shown(), first) << "the timer found it not yet expired";
    advance(std::chrono::milliseconds(1));
    check_toast_expiry();  // as the main loop does in every pass
    auto second = shown();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first) << "each toast has a window of its own";
    EXPECT_FALSE(win().popup(*first));
    EXPECT_EQ(shown_message(), "second");
    EXPECT_TRUE(**toast_state().warning.lock());

    advance(std::chrono::milliseconds(3999));
    EXPECT_EQ(shown(), second) << "counted from when it appeared";
    advance(std::chrono::milliseconds(100));  // the window's own timer expires it
    EXPECT_FALSE(shown());
    EXPECT_TRUE(win().popups_of_class(kToastClassName).empty());
}

TEST_F(ToastWindow, TheCursorOnTheToastKeepsItPastItsTime) {
    show("stay");
    WindowHandle window = *shown();
    Rect rect = rect_of(window);
    win().move_mouse({rect.left + 100, rect.top + 40});
    advance(std::chrono::seconds(5));
    EXPECT_EQ(shown(), window);
    for (Point edge : {Point{rect.right, rect.bottom}, Point{rect.left, rect.top}}) {
        win().set_cursor_pos(edge);
        check_toast_expiry();
        EXPECT_EQ(shown(), window) << "edges count as on it: " << edge.x << "," << edge.y;
    }
    win().fail(platform::sim::WindowsCall::CursorPos, platform::kStatusAccessDenied);
    check_toast_expiry();
    EXPECT_FALSE(shown()) << "a cursor that cannot be read counts as off the toast";

    win().clear_failure(platform::sim::WindowsCall::CursorPos);
    show("leave");
    window = *shown();
    win().move_mouse({rect.left + 100, rect.top + 40});
    advance(std::chrono::seconds(5));
    EXPECT_EQ(shown(), window);
    win().move_mouse({rect.left - 50, rect.top});  // leaving once its time has passed closes it at once
    EXPECT_FALSE(shown());
}

TEST_F(ToastWindow, TheCloseBoxTakesClicksOnItsEdgesOnly) {
    struct Case {
        Point client;
        bool closes;
    };
    const Case cases[] = {{{322, 8}, true}, {{342, 28}, true}, {{321, 8}, false}, {{343, 28}, false}};
    for (const auto& c : cases) {
        show("click me");
        WindowHandle window = *shown();
        Rect rect = rect_of(window);
        win().click({rect.left + c.client.x, rect.top + c.client.y});
        EXPECT_EQ(!shown(), c.closes) << c.client.x << "," << c.client.y;
        hide_toast();
    }
    show("one");
    show("two");
    WindowHandle window = *shown();
    win().click({rect_of(window).left + 330, rect_of(window).top + 15});
    ASSERT_NE(shown(), window);
    EXPECT_EQ(shown_message(), "two") << "the close box brings the next toast";
}

TEST_F(ToastWindow, PaintsInBothThemesAndHighlightsTheCloseBoxUnderTheCursor) {
    show("Saved");
    WindowHandle window = *shown();
    const std::vector<std::string> light = {
        "measure 'Quillmate' 12,8,338,1000 flags 0x410 font -13/600 cleartype Segoe UI Variable",
        "measure 'Saved' 12,29,338,2000 flags 0x2410 font -12/400 cleartype Segoe UI Variable",
        "fill 0,0,350,53 #f3f3f3",
        "text 'Quillmate' 12,8,338,25 flags 0x10 font -13/600 cleartype Segoe UI Variable #000000 transparent",
        "text 'Saved' 12,29,338,45 flags 0x2010 font -12/400 cleartype Segoe UI Variable #000000 transparent",
        "line 328,14-336,22 pen 1 #757774",
        "line 336,14-328,22 pen 1 #757774",
    };
    EXPECT_EQ(describe_paint(win().last_paint(window)), light);

    set_dark(true);
    win().move_mouse({rect_of(window).left + 330, rect_of(window).top + 15});
    win().pump_until_idle();
    EXPECT_TRUE(**toast_state().close_hover.lock());
    const std::vector<std::string> dark = {
        "measure 'Quillmate' 12,8,338,1000 flags 0x410 font -13/600 cleartype Segoe UI Variable",
        "measure 'Saved' 12,29,338,2000 flags 0x2410 font -12/400 cleartype Segoe UI Variable",
        "fill 0,0,350,53 #302d2d",
        "text 'Quillmate' 12,8,338,25 flags 0x10 font -13/600 cleartype Segoe UI Variable #ffffff transparent",
        "text 'Saved' 12,29,338,45 flags 0x2010 font -12/400 cleartype Segoe UI Variable #ffffff transparent",
        "round 322,8,342,28 4x4 pen 1 #000000 brush #413f3f",
        "line 328,14-336,22 pen 1 #ffffff",
        "line 336,14-328,22 pen 1 #ffffff",
    };
    EXPECT_EQ(describe_paint(win().last_paint(window)), dark);

    win().move_mouse({rect_of(window).left + 100, rect_of(window).top + 15});  // off the box, still on the toast
    win().pump_until_idle();
    EXPECT_FALSE(**toast_state().close_hover.lock());
    EXPECT_EQ(describe_paint(win().last_paint(window)).back(), "line 336,14-328,22 pen 1 #b3b3b3");
}

TEST_F(ToastWindow, AThemeChangeBetweenTwoToastsRecoloursTheNext) {
    show("light one");
    show("dark one");
    WindowHandle first = *shown();
    EXPECT_EQ(describe_paint(win().last_paint(first))[2], "fill 0,0,350,53 #f3f3f3");
    set_dark(true);
    show_next_toast();
    WindowHandle second = *shown();
    EXPECT_EQ(describe_paint(win().last_paint(second))[2], "fill 0,0,350,53 #302d2d");
}

TEST_F(ToastWindow, HeightFollowsTheMeasuredTextWithinItsLimits) {
    struct Case {
        std::string message;
        std::int32_t height;
    };
    // Title: one 17 px line. Message: 46 characters of 7 px to a 16 px line.
    const Case cases[] = {
        {"Saved", 17 + 16 + 20},
        {std::string(100, 'x'), 17 + 48 + 20},   // one long word broken over three lines
        {std::string(2000, 'x'), 140},            // cut: title and message use at most 120 px
    };
    for (const auto& c : cases) {
        show(c.message);
        WindowHandle window = *shown();
        EXPECT_EQ(rect_of(window), (Rect{1550, 1080 - c.height - 70, 1900, 1080 - 70})) << c.message.size();
        hide_toast();
    }
    show(std::string(2000, 'x'));
    auto paint = describe_paint(win().last_paint(*shown()));
    EXPECT_TRUE(paint[4].find(" 12,29,338,132 ") != std::string::npos) << paint[4];
}

TEST_F(ToastWindow, AWindowThatCannotBeMadeDoesNotBlockLaterToasts) {
    ::testing::internal::CaptureStderr();
    win().fail_next_popups(1, platform::kStatusAccessDenied);
    show("lost");
    EXPECT_FALSE(shown());
    EXPECT_FALSE(**toast_state().shown_at.lock()) << "the failed toast counts as gone";
    show("next");
    EXPECT_TRUE(shown());
    EXPECT_EQ(shown_message(), "next");

    show("also lost");
    show("after");
    win().fail_next_popups(1, platform::kStatusAccessDenied);
    advance(std::chrono::milliseconds(4000));
    check_toast_expiry();
    EXPECT_TRUE(shown()) << "the request after a failed one is shown normally";
    EXPECT_EQ(shown_message(), "after");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to create toast window: WIN32_ERROR(5)\nFailed to create toast window: WIN32_ERROR(5)\n");
}

}  // namespace
}  // namespace qm
