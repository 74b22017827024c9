// The overlay preview: masking and sizing rules, placement, the caret filter and search, the
// window made at start-up, and the popup driven end to end through the keyboard hook, the sim
// pump, mouse clicks and the recorded paint calls.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "database.h"
#include "hook.h"
#include "overlay.h"
#include "password_detection.h"
#include "platform/sim/desktop.h"
#include "support/engine_fixture.h"
#include "support/eventually.h"
#include "support/paint_calls.h"

namespace qm {
namespace {

using platform::Point;
using platform::Rect;
using platform::WindowHandle;
using testing::describe_paint;

platform::sim::SimDesktop& desk() { return platform::sim::desktop(); }
platform::sim::SimWindows& win() { return desk().windows(); }

// Registers a fake uxtheme.dll export whose ShouldAppsUseDarkMode returns 1 or 0. The paint
// colours expected in PaintsInBothThemes follow this value.
void use_theme(bool dark) {
    desk().process().add_library("uxtheme.dll", {{"ShouldAppsUseDarkMode", [dark] { return dark ? 1 : 0; }}});
}

// The masking rules are tried in order and the first that applies decides the result.
TEST(OverlayRules, MaskingFollowsTheFirstRuleThatApplies) {
    struct Case {
        const char* replacement;
        const char* masked;
    };
    // With no special rule, text of up to 4 characters becomes all bullets. "secret" (6) keeps two
    // characters at the start and one at the end, "password1234" (12) keeps 2 and 2, and the
    // 21-character phrase keeps 3 and 3.
    const Case cases[] = {
        {"123456789", "•••••6789"},                        // 1: nine digits
        {"123-45-6789", "•••-••-••••"},                    // 2: eleven bytes, two hyphens
        {"abcd-efg-hi", "•••-••-••••"},                    // 2 takes any such text
        {"4111 1111 1111 1234", "•••• •••• •••• 1234"},    // 3: card in groups
        {"4111-1111-1111-1234", "••••-••••-••••-1234"},    // 3 with hyphens
        {"4111111111111234", "••••••••••••1234"},          // 3: digits only
        {"(555) 123-4567", "(•••) •••-4567"},              // 4: phone in brackets
        {"555-123-4567", "•••-•••-4567"},                  // 4: two hyphens (12 bytes is not rule 3)
        {"5551-234567", "•••-4567"},                       // 4: one hyphen
        {"a@example.com", "a@example.com"},                // 5: one-character local part stays
        {"john.doe@example.com", "jo••••••@example.com"},  // 5
        {"@home", "@h••e"},                                // an at sign first is rule 6
        {"", ""},
        {"abcd", "••••"},
        {"secret", "se•••t"},
        {"password1234", "pa••••••••34"},
        {"correct horse battery", "cor•••••••••••••••ery"},
        {"pässwörd", "pä•••••d"},  // characters, not bytes
    };
    // The input is streamed so that a failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(masked_replacement(c.replacement), c.masked) << c.replacement;
    EXPECT_EQ(bullet_string(3), "•••");
    // Sensitive text is shown as the lock, a space and the masked form. Empty text still keeps the
    // lock and the space.
    EXPECT_EQ(overlay_shown_text("123456789", true), "🔐 •••••6789");
    EXPECT_EQ(overlay_shown_text("", true), "🔐 ");
    EXPECT_EQ(overlay_shown_text("{\\rtf1 hi}", false), "{\\rtf1 hi}") << "RTF is previewed as stored";
}

// Width is 76 px plus 7 px for each column of the longest line, kept between 100 and 500. Sixty
// columns give 76 + 420 = 496, and seventy would give 566, which becomes 500. "\r\n" also splits
// lines, and the lock takes two columns while each bullet takes one.
TEST(OverlayRules, SizesFollowTheLongestLineAndTheByteLength) {
    EXPECT_EQ(overlay_width("hi"), 100) << "at least 100";
    EXPECT_EQ(overlay_width(std::string(60, 'x')), 496);
    EXPECT_EQ(overlay_width(std::string(70, 'x')), 500) << "at most 500";
    EXPECT_EQ(overlay_width("short\nthe longest line here\nmid"), 76 + 21 * 7);
    EXPECT_EQ(overlay_width("🔐 ••••••••••••"), 76 + 14 + 7 + 12 * 7) << "wide characters count twice";
    EXPECT_EQ(overlay_width(std::string(30, 'a').append("\r\n").append(30, 'b')), 76 + 30 * 7);
    EXPECT_EQ(overlay_width(""), 100);

    // Height is 13 px a line plus 16, and never less than 40. Lines are estimated from the byte
    // length at (width − 52) / 7 characters a line. At width 500 that is 64 characters a line, so
    // 100 bytes make 2 lines (42 px) and 300 bytes make 5 lines (81 px). "on my way" makes one
    // line, 29 px, raised to the 40 px minimum.
    EXPECT_EQ(overlay_height("on my way", 139), 40);
    EXPECT_EQ(overlay_height(std::string(100, 'x'), 500), 13 * 2 + 16);
    EXPECT_EQ(overlay_height(std::string(300, 'x'), 500), 13 * 5 + 16);
    EXPECT_EQ(overlay_height("", 100), 40);
}

// x is the caret's x minus 8 px for each trigger character, so "omw" gives 500 − 24 = 476, kept
// between 10 and 10 px inside the right edge: 1920 − 10 − 200 = 1710. y is height + 8 above the
// caret (500 − 48 = 452), or 25 px below it when above would leave the screen (30 + 25 = 55). When
// neither fits, y is held 10 px inside the bottom: 1080 − 1040 − 10 = 30.
TEST(OverlayRules, PositionStaysInsideTheScreen) {
    struct Case {
        Point caret;
        const char* trigger;
        std::int32_t w, h;
        Point expected;
    };
    win().set_screen_size(1920, 1080);
    const Case cases[] = {
        {{500, 500}, "omw", 200, 40, {476, 452}},    // above the caret, shifted by the trigger
        {{500, 30}, "omw", 200, 40, {476, 55}},      // near the top: 25 px below
        {{1900, 500}, "omw", 200, 40, {1710, 452}},  // near the right edge: 10 px inside
        {{5, 500}, "omw", 200, 40, {10, 452}},       // never left of 10
        {{500, 1070}, "x", 200, 40, {492, 1022}},
        {{500, 60}, "x", 200, 1040, {492, 30}},  // below the caret would leave the screen
    };
    for (const auto& c : cases)
        EXPECT_EQ(overlay_position(c.caret.x, c.caret.y, c.trigger, c.w, c.h), c.expected)
            << c.caret.x << "," << c.caret.y;
}

// t is the trigger length. For two or more characters, a caret within 2 px of the screen origin,
// or of the client origin's column or row, is refused: 101 and 98 are refused while 103 is
// accepted.
TEST(OverlayRules, CaretFilterRefusesOriginsForTriggersOfTwoOrMore) {
    WindowHandle app = win().open_app("Notes");  // client origin (100, 100)
    struct Case {
        std::size_t t;
        WindowHandle window;
        Point at;
        bool unusable;
    };
    const Case cases[] = {
        {1, app, {0, 0}, false},       // one character: anything goes
        {1, app, {100, 100}, false},
        {2, app, {2, -2}, true},       // the screen origin
        {2, 0, {3, 0}, false},         // no window to compare with
        {2, app, {101, 500}, true},    // the client origin's column
        {2, app, {500, 98}, true},     // or its row
        {2, app, {103, 103}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(caret_is_unusable(c.t, c.window, c.at.x, c.at.y), c.unusable) << c.t << " " << c.at.x << "," << c.at.y;
    // The client rectangle cannot be read, so there is no origin to compare against.
    win().fail(platform::sim::WindowsCall::ClientRect, platform::kStatusAccessDenied);
    EXPECT_FALSE(caret_is_unusable(2, app, 101, 101)) << "an origin that cannot be had accepts the caret";
}

class OverlayCaret : public testing::EngineTest {
protected:
    // Writes the shared caret cache directly, with the time it was taken.
    static void set_cache(double x, double y, MonoTime at) { **caret_cache().lock() = CaretCacheEntry{at, x, y}; }
};

TEST_F(OverlayCaret, FreshCacheIsRoundedAndRememberedAsTheLastCaret) {
    auto now = manual_clock().mono_now();
    // A cache entry 120 ms old still counts as fresh. The next test shows that 121 ms is stale.
    set_cache(300.5, -400.5, now - std::chrono::milliseconds(120));
    EXPECT_EQ(find_overlay_caret(3, app), (Point{301, -401})) << "halves round away from zero";
    auto last = **last_caret().lock();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->window, app);
    EXPECT_EQ((Point{last->x, last->y}), (Point{301, -401}));

    // A trigger of length 1 bypasses the origin filter, so only the conversion of the coordinates
    // to integers is tested here.
    set_cache(std::nan(""), 1e12, now);
    EXPECT_EQ(find_overlay_caret(1, app), (Point{0, 2147483647})) << "not-a-number is 0, the rest saturates";
}

// Sources are tried in order: the cache (120 ms at most), the accessibility caret rectangle, the
// GUI thread's caret, this window's last caret (1.5 s at most), and then the mouse cursor.
TEST_F(OverlayCaret, UnusableOrMissingPositionsFallThroughTheSources) {
    auto& clock = manual_clock();
    // A stale cache: the request answers with a point at the window's client origin, unusable.
    set_cache(500, 500, clock.mono_now() - std::chrono::milliseconds(121));
    platform::sim::ElementAnswer origin;
    origin.caret_rectangles = std::vector<double>{100, 100, 1, 16};
    desk().accessibility().set_answer(app, origin);
    // The GUI caret is in control coordinates, so (40, 20) plus the control's (110, 110) gives
    // (150, 130).
    win().set_caret_rect(app, Rect{40, 20, 41, 36});  // the control sits at (110, 110)
    EXPECT_EQ(find_overlay_caret(3, app), (Point{150, 130})) << "from the window's GUI thread";

    // Neither accessibility nor the GUI threads answer: the last caret of this window, 1.5 s at most.
    desk().accessibility().fail(platform::sim::AccessibilityCall::FocusedElement, platform::kHresultFail);
    win().fail(platform::sim::WindowsCall::GuiThreadInfo, platform::kStatusAccessDenied);
    // Exactly 1.5 s is still accepted, and one nanosecond more is not.
    clock.advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(find_overlay_caret(3, app), (Point{150, 130}));
    clock.advance(std::chrono::nanoseconds(1));
    win().set_cursor_pos({640, 480});
    EXPECT_EQ(find_overlay_caret(3, app), (Point{640, 480})) << "then the mouse cursor";
    **last_caret().lock() = LastCaretEntry{app + 1, 1, 1, clock.mono_now()};
    EXPECT_EQ(find_overlay_caret(3, app), (Point{640, 480})) << "another window's last caret is not used";

    win().fail(platform::sim::WindowsCall::CursorPos, platform::kStatusAccessDenied);
    // When every source fails, no position is returned.
    EXPECT_FALSE(find_overlay_caret(3, app));
}

TEST(OverlayWindow, StartUpMakesTheHiddenLayeredPopup) {
    // A cursor that fails to load stops creation before any popup is made.
    win().fail(platform::sim::WindowsCall::LoadCursor, platform::kStatusAccessDenied);
    EXPECT_FALSE(create_overlay_window().ok());
    win().clear_failure(platform::sim::WindowsCall::LoadCursor);
    win().fail(platform::sim::WindowsCall::CreatePopup, platform::kStatusAccessDenied);
    auto failed = create_overlay_window();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), platform::status_text(platform::kStatusAccessDenied));
    // A failed creation leaves the shared window handle empty.
    EXPECT_FALSE(**overlay_state().window.lock());
    win().clear_failure(platform::sim::WindowsCall::CreatePopup);

    ASSERT_TRUE(create_overlay_window().ok());
    auto window = **overlay_state().window.lock();
    ASSERT_TRUE(window);
    auto view = win().popup(*window);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->class_name, "OrvexQuillmateOverlay");
    EXPECT_EQ(view->class_style, platform::kCsHRedraw | platform::kCsVRedraw);
    EXPECT_NE(view->class_cursor, 0u);
    EXPECT_EQ(view->title, "Quillmate Overlay");
    EXPECT_EQ(view->style, platform::kWsPopup);
    EXPECT_EQ(view->ex_style, platform::kWsExNoActivate | platform::kWsExLayered | platform::kWsExToolWindow |
                                  platform::kWsExTopmost);
    // The popup is created hidden, 500 × 40 at the origin, with alpha 230 set on the layered
    // window.
    EXPECT_EQ(view->rect, (Rect{0, 0, 500, 40}));
    EXPECT_FALSE(view->visible);
    EXPECT_EQ(view->alpha, std::optional<std::uint8_t>(230));

    // Destroying the window removes the popup and clears the stored handle.
    destroy_overlay_window();
    EXPECT_FALSE(win().popup(*window));
    EXPECT_FALSE(**overlay_state().window.lock());
}

TEST(OverlayWindow, APoisonedValueEndsTheProgram) {
    // The "threadsafe" style runs the death test in a fresh run of the test binary instead of a
    // plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            try {
                // When the exception leaves the scope while the lock guard is held, the hover
                // value is poisoned. hide_overlay then meets the poisoned lock and ends the
                // process with code 1.
                auto held = overlay_state().hover.lock();
                throw std::runtime_error("holder failed");
            } catch (const std::runtime_error&) {
            }
            hide_overlay();
        },
        ::testing::ExitedWithCode(1), "Critical overlay mutex poisoned - cannot continue");
}

// The engine, the hook and the popup on the test thread, with one text field in the foreground.
class OverlayPopup : public testing::EngineTest {
protected:
    // The mappings and the overlay window are in place before the engine starts. value() throws if
    // creation left no handle.
    void SetUp() override {
        EngineTest::SetUp();
        win().set_screen_size(1920, 1080);
        add_mapping("omw", "on my way");
        add_mapping("ml", "line one\nline two\nline three");
        ASSERT_TRUE(create_overlay_window().ok());
        overlay = (**overlay_state().window.lock()).value();
        start_engine();
    }

    [[nodiscard]] Rect overlay_rect() const { return *win().window_rect(overlay); }
    // True while a match waits for the key that commits it.
    [[nodiscard]] static bool pending() { return pending_match().has_value(); }

    WindowHandle overlay = 0;
};

TEST_F(OverlayPopup, ATriggerShowsThePreviewAboveTheCaretWithoutTakingTheFocus) {
    type("omw");  // the hook runs before the control takes the "w": the caret is at (110 + 4 + 2 × 7, 114)
    auto view = win().popup(overlay);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->visible);
    EXPECT_TRUE(view->topmost);
    // Position (104, 66) is 128 − 3 × 8 across and 114 − 40 − 8 down, the rules from
    // PositionStaysInsideTheScreen.
    EXPECT_EQ(view->rect, (Rect{104, 66, 104 + 139, 106})) << "width 76 + 9 × 7, height 40";
    // The popup does not take activation, so the typing target keeps the foreground.
    EXPECT_EQ(win().foreground_window(), app);
    EXPECT_EQ(**overlay_state().shown_text.lock(), "on my way");
    EXPECT_EQ(**overlay_state().target_window.lock(), std::optional<WindowHandle>(app));
    EXPECT_EQ(**overlay_state().caret.lock(), std::optional<Point>(Point{128, 114}));

    // The space commits the match: the replacement is typed, the popup hides and the stored
    // trigger is cleared.
    type(" ");
    EXPECT_EQ(text(), "on my way ");
    EXPECT_FALSE(win().popup(overlay)->visible);
    EXPECT_FALSE(**overlay_state().trigger.lock());
}

TEST_F(OverlayPopup, ASensitiveMatchShowsTheLockAndTheMaskedFormButTypesTheClearText) {
    // The sensitive mapping is added after signing in, and the trigger lookup is reloaded so the
    // hook can match it.
    sign_in("alice");
    add_sensitive_mapping("ssn", "123456789");
    reload_trigger_lookup();
    type("ssn");
    EXPECT_EQ(**overlay_state().shown_text.lock(), "🔐 •••••6789");
    EXPECT_EQ(**overlay_state().replacement.lock(), std::optional<std::string>("123456789"));
    // The width is 160: 76 + 14 for the two-column lock, 7 for the space and 7 for each of the
    // nine bullets.
    EXPECT_EQ(win().popup(overlay)->rect.width(), 76 + 14 + 7 + 9 * 7);
    auto paint = describe_paint(win().last_paint(overlay));
    ASSERT_GE(paint.size(), 5u);
    // The fifth paint call draws the text, and it draws the masked form.
    EXPECT_TRUE(paint[4].starts_with("text '🔐 •••••6789' ")) << paint[4];
    type(" ");
    // The commit types the clear text, not what was shown.
    EXPECT_EQ(text(), "123456789 ");
}

TEST_F(OverlayPopup, PaintsInBothThemesWithTheIcon) {
    use_theme(true);
    type("omw");
    const std::vector<std::string> dark = {
        "fill 0,0,139,40 #f3f3f3",
        "round 0,0,139,40 12x12 pen 1 #d0d0d0 brush #f3f3f3",
        "measure 'on my way' 36,8,99,1000 flags 0x410 font -12/400 cleartype Segoe UI Variable",
        "icon 12,12 16x16 image 16x16",
        "text 'on my way' 36,12,99,28 flags 0x10 font -12/400 cleartype Segoe UI Variable #000000 transparent",
        "line 117,14-125,22 pen 1 #000000",
        "line 125,14-117,22 pen 1 #000000",
    };
    // The paint order is fill, rounded border, text measurement, icon, text, then the two strokes
    // of the close box's cross.
    EXPECT_EQ(describe_paint(win().last_paint(overlay)), dark);

    use_theme(false);
    Rect rect = overlay_rect();
    // 139 − 18 = 121 and 18 lie inside the close box, which spans (111, 8) to (131, 28): 20 px
    // square and 8 px from the right and top edges.
    win().move_mouse({rect.left + 139 - 18, rect.top + 18});  // onto the close box: hover repaints
    win().pump_until_idle();
    const std::vector<std::string> light = {
        "fill 0,0,139,40 #302d2d",
        "round 0,0,139,40 12x12 pen 1 #404040 brush #302d2d",
        "measure 'on my way' 36,8,99,1000 flags 0x410 font -12/400 cleartype Segoe UI Variable",
        "icon 12,12 16x16 image 16x16",
        "text 'on my way' 36,12,99,28 flags 0x10 font -12/400 cleartype Segoe UI Variable #ffffff transparent",
        "round 111,8,131,28 4x4 pen 1 #404040 brush #413f3f",
        "line 117,14-125,22 pen 1 #000000",
        "line 125,14-117,22 pen 1 #000000",
    };
    // With the mouse over the close box, an extra rounded rectangle is drawn behind the cross
    // before the strokes.
    EXPECT_EQ(describe_paint(win().last_paint(overlay)), light);
}

TEST_F(OverlayPopup, TheFirstPaintCorrectsTheEstimatedHeight) {
    type("ml");
    // Estimate: 28 bytes at (146 − 52) / 7 characters a line, 3 lines, 13 × 3 + 16 = 55. Measured:
    // three lines of 16 px in a 70 px wide box, so 48 + 16 = 64, placed again above the caret.
    EXPECT_EQ(**overlay_state().height.lock(), 64);
    Rect rect = overlay_rect();
    EXPECT_EQ(rect.width(), 146);
    EXPECT_EQ(rect.height(), 64);
    Point caret = (**overlay_state().caret.lock()).value();
    // After the correction the popup is placed again using the measured height.
    EXPECT_EQ((Point{rect.left, rect.top}), overlay_position(caret.x, caret.y, "ml", 146, 64));
    auto paint = describe_paint(win().last_paint(overlay));
    ASSERT_GE(paint.size(), 4u);
    EXPECT_EQ(paint[0], "fill 0,0,146,64 #f3f3f3") << "repainted at the new size";
    // The icon is centred on the measured height: (64 − 16) / 2 = 24.
    EXPECT_EQ(paint[3], "icon 12,24 16x16 image 16x16") << "centred on the three lines";
}

TEST_F(OverlayPopup, AClickOnTheBodyTypesTheReplacementOnceAndASpaceThenOnlyASpace) {
    type("omw");
    Rect rect = overlay_rect();
    // x 50 is within the text body, which starts at 36.
    win().click({rect.left + 50, rect.top + 15});
    // The replacement arrives as injected input, so the pump is run until the text appears.
    ASSERT_TRUE(testing::eventually([&] {
        win().pump_until_idle();
        return text() == "on my way";
    })) << text();
    EXPECT_FALSE(win().popup(overlay)->visible);
    EXPECT_FALSE(**overlay_state().replacement.lock());
    // Waiting for the hook's buffer to empty lets the next space type only a space and not commit
    // "omw" again.
    ASSERT_TRUE(testing::eventually([] { return typed_buffer().empty(); }));
    type(" ");
    EXPECT_EQ(text(), "on my way ");
}

TEST_F(OverlayPopup, TheCloseBoxDropsThePendingMatch) {
    type("omw");
    ASSERT_TRUE(pending());
    Rect rect = overlay_rect();
    // (131, 28) is the last point of the box, and it still counts as inside.
    win().press_left({rect.left + 139 - 8, rect.top + 28});  // the box's far corner
    win().pump_until_idle();
    EXPECT_TRUE(**overlay_state().pressed.lock());
    // A pressed box is drawn in its own colours, and the pressed state is kept until release.
    EXPECT_EQ(describe_paint(win().last_paint(overlay))[5], "round 111,8,131,28 4x4 pen 1 #d0d0d0 brush #e0e0e0");
    win().release_left({rect.left + 139 - 8, rect.top + 28});
    win().pump_until_idle();
    // Releasing inside the box drops the match and hides the popup. The trigger stays as typed, so
    // the space adds only itself.
    EXPECT_FALSE(pending());
    EXPECT_FALSE(win().popup(overlay)->visible);
    EXPECT_FALSE(**overlay_state().pressed.lock());
    type(" ");
    EXPECT_EQ(text(), "omw ");
}

TEST_F(OverlayPopup, ClicksOutsideBodyAndBoxDoNothing) {
    type("omw");
    Rect rect = overlay_rect();
    // x 35 is one pixel left of where the text starts.
    win().click({rect.left + 35, rect.top + 15});  // left of the body, over the icon
    // x 100 lies between the end of the text at 99 and the box at 111.
    win().click({rect.left + 139 - 39, rect.top + 15});  // between body and close box
    win().pump_until_idle();
    EXPECT_TRUE(win().popup(overlay)->visible);
    EXPECT_TRUE(pending());
    EXPECT_EQ(text(), "omw");
}

TEST_F(OverlayPopup, WithThePopUpOffMatchesStillCommitAndTheCaretIsStillSought) {
    // With show_popup off nothing is shown or painted, yet the caret lookup still runs and records
    // the last caret.
    hook_state_handle()->lock()->config.show_popup = false;
    type("omw");
    EXPECT_FALSE(win().popup(overlay)->visible);
    EXPECT_EQ(win().popup(overlay)->paint_count, 0u);
    auto last = **last_caret().lock();
    ASSERT_TRUE(last);
    EXPECT_EQ((Point{last->x, last->y}), (Point{128, 114}));
    type(" ");
    EXPECT_EQ(text(), "on my way ");
}

TEST_F(OverlayPopup, NoCaretAnywhereHidesThePopupButKeepsTheMatch) {
    type("omw");
    ASSERT_TRUE(win().popup(overlay)->visible);
    // Hiding first lets show_overlay run again from a hidden popup.
    hide_overlay();
    desk().accessibility().fail(platform::sim::AccessibilityCall::FocusedElement, platform::kHresultFail);
    win().fail(platform::sim::WindowsCall::GuiThreadInfo, platform::kStatusAccessDenied);
    win().fail(platform::sim::WindowsCall::CursorPos, platform::kStatusAccessDenied);
    // Two seconds is beyond the 1.5 s limit on the last caret, so every caret source fails.
    manual_clock().advance(std::chrono::seconds(2));  // the last caret is too old
    show_overlay("omw", "on my way", false);
    // With no caret the popup stays hidden, but the match is kept and the space still commits it.
    EXPECT_FALSE(win().popup(overlay)->visible);
    EXPECT_TRUE(pending());
    type(" ");
    EXPECT_EQ(text(), "on my way ");
}

}  // namespace
}  // namespace qm
