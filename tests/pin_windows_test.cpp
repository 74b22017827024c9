/*
 * Tests PIN setup and PIN change. It covers the validation order and messages of submit_pin_setup
 * and submit_change_pin, the filtering done by drawable_text, both windows driven through
 * automation, the setup dialog runner choosing a window by whether a PIN is stored, and the
 * message box shown when no PIN exists. The PinWindowsTest helpers store a PIN, verify one, and
 * build a ChangePinApp from three entries.
 */
#include "pin_windows.h"

#include <gtest/gtest.h>

#include <thread>

#include "database.h"
#include "gui/automation.h"
#include "pin.h"
#include "pin_form.h"
#include "platform/sim/desktop.h"
#include "support/app_data_fixture.h"
#include "support/gui_session.h"

namespace qm {
namespace {

using testing::field;
using testing::settle;
using testing::has_widget;
using testing::widget;

class PinWindowsTest : public testing::AppDataTest {
protected:
    static void store(const char* pin) { ASSERT_TRUE(save_pin(pin).ok()); }
    static bool verifies(const char* pin) {
        auto verified = verify_pin(pin);
        return verified.ok() && *verified;
    }
    static ChangePinApp change(const char* current, const char* fresh, const char* confirm) {
        ChangePinApp app;
        app.current_pin = current;
        app.new_pin = fresh;
        app.confirm_pin = confirm;
        return app;
    }
};


TEST_F(PinWindowsTest, SetUpChecksInOrderAndReplacesAStoredPinUnasked) {
    struct Case {
        const char* pin;
        const char* confirm;
        const char* message;
    };
    // Checks run in order: empty, then match, then length. "1234 " fails the match because the
    // trailing space counts.
    const Case cases[] = {
        {"", "", "Please enter a PIN"},
        {"ab", "cd", "PINs do not match"},  // the match is tested before the length
        {"ab", "ab", "PIN must be at least 4 characters"},
        {"1234", "1234 ", "PINs do not match"},
    };
    for (const auto& c : cases) {
        PinSetupApp app;
        app.pin = c.pin;
        app.confirm_pin = c.confirm;
        submit_pin_setup(app);
        EXPECT_TRUE(app.show_error && !app.done) << c.pin;
        EXPECT_EQ(app.error_message, c.message);
    }
    // None of the rejected cases stored a PIN.
    EXPECT_FALSE(*is_pin_set());

    // Setup overwrites an existing PIN without asking for the old one.
    store("old-pin");
    PinSetupApp app;
    app.pin = app.confirm_pin = "n\xc3\xa9w!";
    submit_pin_setup(app);
    EXPECT_TRUE(app.done);
    EXPECT_FALSE(app.show_error);
    EXPECT_TRUE(verifies("n\xc3\xa9w!"));
    EXPECT_FALSE(verifies("old-pin"));
}

TEST_F(PinWindowsTest, ChangeChecksTheEntriesBeforeTheStoredPin) {
    // No PIN is stored, so any check that consulted it would give "Error verifying current PIN".
    struct Case {
        const char* current;
        const char* fresh;
        const char* confirm;
        const char* message;
    };
    // Order shown: current empty, new empty, mismatch, length, same as current, and only then the
    // stored PIN lookup. The last case errors because nothing is stored.
    const Case cases[] = {
        {"", "5678", "5678", "Please enter your current PIN"},
        {"1234", "", "", "Please enter a new PIN"},
        {"1234", "5678", "5679", "New PINs do not match"},
        {"1234", "567", "567", "PIN must be at least 4 characters"},
        {"1234", "1234", "1234", "New PIN must be different from current PIN"},
        {"1234", "5678", "5678", "Error verifying current PIN: Failed to get PIN data"},
    };
    for (const auto& c : cases) {
        ChangePinApp app = change(c.current, c.fresh, c.confirm);
        submit_change_pin(app);
        EXPECT_TRUE(app.show_error && !app.done) << c.message;
        EXPECT_EQ(app.error_message, c.message);
    }

    store("1234");
    // A wrong current PIN leaves the stored PIN unchanged.
    ChangePinApp wrong = change("4321", "5678", "5678");
    submit_change_pin(wrong);
    EXPECT_EQ(wrong.error_message, "Current PIN is incorrect");
    EXPECT_TRUE(verifies("1234"));

    ChangePinApp right = change("1234", "5678", "5678");
    submit_change_pin(right);
    EXPECT_TRUE(right.done);
    EXPECT_TRUE(verifies("5678"));
}

TEST(PinForm, DrawnTextLeavesOutWhatTheToolkitCannotDraw) {
    EXPECT_EQ(pin_form::drawable_text(kPinSetupHeading), "PIN Setup");
    EXPECT_EQ(pin_form::drawable_text("\xE2\x9A\xA0\xEF\xB8\x8F Reset PIN"), "\xE2\x9A\xA0 Reset PIN")
        << "without a font every 16-bit character but the selector counts as drawable";
    // The four-byte character is dropped, but the spaces on both sides stay, leaving two spaces.
    EXPECT_EQ(pin_form::drawable_text("a \xF0\x9F\x94\x90 b"), "a  b");
    // The heading constant keeps its leading character; only the drawn text drops it.
    EXPECT_EQ(kChangePinHeading, "\xF0\x9F\x94\x90 Change PIN");
}

TEST_F(PinWindowsTest, SetUpWindowStoresOnSetPinOnlyAndEnterDoesNothing) {
    auto app = std::make_shared<PinSetupApp>();
    testing::WindowSession session(pin_setup_options(), [app](gui::Frame& f) { pin_setup_update(f, *app); });
    session.wait_open();
    auto widgets = session.widgets();
    EXPECT_EQ(widget(widgets, "PIN Setup").kind, "heading");
    EXPECT_TRUE(has_widget(widgets, "Set up a PIN to protect access to sensitive triggers:"));
    EXPECT_EQ(widget(widgets, "Confirm PIN:").kind, "text");

    ASSERT_TRUE(gui::type_text("PIN Setup", "PIN:", "2468").ok());
    ASSERT_TRUE(gui::type_text("PIN Setup", "Confirm PIN:", "2468").ok());
    // Enter does not submit, so no PIN is stored yet. The password fields show one asterisk per
    // typed character.
    ASSERT_TRUE(gui::press_key("PIN Setup", gui::Key::Enter).ok());
    widgets = session.widgets();
    EXPECT_FALSE(*is_pin_set());
    for (const auto& w : widgets) {
        if (w.kind == "password") {
            EXPECT_EQ(w.value, "****") << w.label;
        }
    }
    const auto set = widget(widgets, "Set PIN");
    const auto cancel = widget(widgets, "Cancel");
    EXPECT_EQ(set.y, cancel.y);
    EXPECT_LT(set.x, cancel.x);
    // The midpoint between Set PIN's left edge and Cancel's right edge is 200.
    EXPECT_NEAR(set.x + (cancel.x + cancel.width - set.x) / 2, 200, 1) << "the row is centred in the 400-px window";

    ASSERT_TRUE(gui::click("PIN Setup", "Set PIN").ok());
    ASSERT_TRUE(session.finish().ok());
    EXPECT_TRUE(verifies("2468"));
}

TEST_F(PinWindowsTest, ChangeWindowFocusesTheCurrentPinAndShowsItsErrorInRed) {
    store("1234");
    auto app = std::make_shared<ChangePinApp>();
    testing::WindowSession session(change_pin_options(), [app](gui::Frame& f) { change_pin_update(f, *app); });
    session.wait_open();
    settle("Change PIN");
    auto widgets = session.widgets();
    EXPECT_TRUE(field(widgets, "Current PIN:").focused);
    EXPECT_EQ(field(widgets, "New PIN:").width, 120);
    gui::WidgetRecord action;
    // The label "Change PIN" is also the window title, so the record is picked by kind "button".
    for (const auto& w : widgets)
        if (w.kind == "button" && w.label == "Change PIN") action = w;
    const auto cancel = widget(widgets, "Cancel");
    EXPECT_EQ(action.width, 120);
    EXPECT_LT(action.x, cancel.x);
    EXPECT_NEAR(cancel.x + cancel.width, 500 - 8, 1) << "Cancel ends at the panel's right edge";

    ASSERT_TRUE(gui::type_text("Change PIN", "Current PIN:", "9999").ok());
    ASSERT_TRUE(gui::type_text("Change PIN", "New PIN:", "5678").ok());
    ASSERT_TRUE(gui::type_text("Change PIN", "Confirm New PIN:", "5678").ok());
    ASSERT_TRUE(gui::click("Change PIN", "Change PIN").ok());
    const auto error = widget(session.widgets(), "Current PIN is incorrect");
    EXPECT_EQ(error.colour, 0xFF0000FFu);
    ASSERT_TRUE(gui::click("Change PIN", "Cancel").ok());
    ASSERT_TRUE(session.finish().ok());
    EXPECT_TRUE(verifies("1234"));

    // The options fix the window at 500 x 280 and make it non-resizable.
    auto options = change_pin_options();
    EXPECT_FALSE(options.resizable);
    EXPECT_EQ(options.inner_size.width, 500);
    EXPECT_EQ(options.inner_size.height, 280);
}

TEST_F(PinWindowsTest, TheSetUpSwitchOpensChangePinWhenAPinIsSet) {
    // The first pass has no PIN and expects PIN Setup. The second stores one and expects Change
    // PIN. Cancel leaves the PIN stored in the second pass intact.
    for (bool pin_set : {false, true}) {
        if (pin_set) store("1234");
        const char* title = pin_set ? "Change PIN" : "PIN Setup";
        std::thread user([title] {
            ASSERT_TRUE(gui::wait_for_window(title).ok()) << title;
            settle(title);
            EXPECT_TRUE(gui::click(title, "Cancel").ok());
        });
        EXPECT_TRUE(run_pin_setup_dialog().ok());
        user.join();
    }
    EXPECT_TRUE(verifies("1234"));
}

TEST_F(PinWindowsTest, ChangePinWithoutAPinShowsTheNoPinBoxOnly) {
    // With no PIN stored, exactly one information box appears and no window opens.
    run_change_pin_command();
    auto boxes = platform::sim::desktop().dialogs().message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "No PIN Set");
    EXPECT_EQ(boxes[0].text, "No PIN is currently set up. Please set up a PIN first by creating a sensitive trigger.");
    EXPECT_EQ(boxes[0].icon, platform::MessageBoxIcon::Information);
    EXPECT_TRUE(gui::open_windows().empty());
}

}  // namespace
}  // namespace qm
