/*
 * Tests the PIN management and tray reset flows in three ways: by calling the submit functions
 * directly on app state structs, by driving real windows through GUI automation, and by running
 * start-up end to end from the tray. PinResetTest's SetUp stores PIN "1234" plus one ordinary and
 * one sensitive mapping, so every fixture test starts from two triggers and a known PIN. Outcomes
 * are checked by verifying PINs and by reading triggers over a separate connection. Several tests
 * poison the shared database handle to show which steps depend on it. Window tests drive
 * automation either from the test thread against a WindowSession or from a helper thread while the
 * code under test blocks.
 */
#include "pin_reset_windows.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "database.h"
#include "encryption.h"
#include "gui/automation.h"
#include "hook.h"
#include "pin.h"
#include "platform/sim/desktop.h"
#include "support/app_data_fixture.h"
#include "support/gui_session.h"
#include "support/startup_fixture.h"
#include "switches.h"

namespace qm {
namespace {

using testing::field;
using testing::settle;
using testing::has_widget;
using testing::widget;

// An ordinary "omw" and a sensitive "pw" (encrypted for "uid-1") in the store.
void store_both_kinds() {
    // The shared database lock is held across both inserts. ASSERT_TRUE inside this void helper
    // only returns from the helper, so the calling test keeps running after a failure here.
    auto lock = database_handle().lock();
    ASSERT_TRUE(lock.ok());
    StoredMapping plain;
    plain.trigger = "omw";
    plain.replacement_plaintext = "On my way!";
    ASSERT_TRUE(insert_mapping(lock->conn(), plain).ok());
    StoredMapping secret;
    secret.trigger = "pw";
    secret.is_sensitive = true;
    // The sensitive mapping carries only an encrypted replacement tied to "uid-1", while the
    // ordinary one carries only plaintext. The encryption result is dereferenced without a check.
    secret.replacement_encrypted = *encrypt_with_user_key("hunter2", "uid-1");
    ASSERT_TRUE(insert_mapping(lock->conn(), secret).ok());
}

// The stored triggers, read over a connection of its own (the shared lock may be poisoned).
std::set<std::string> stored_triggers() {
    // A fresh connection is opened instead of database_handle(), so this helper still reads after
    // poison_for_tests. EXPECT is used rather than ASSERT because gtest's ASSERT only works in
    // functions returning void.
    auto conn = open_store_connection();
    EXPECT_TRUE(conn.ok());
    auto listed = list_mappings(**conn);
    EXPECT_TRUE(listed.ok());
    std::set<std::string> out;
    for (const auto& m : *listed) out.insert(m.trigger);
    return out;
}

// A lookup error and a wrong PIN both give false, so callers cannot tell them apart.
bool verifies(const char* pin) {
    auto verified = verify_pin(pin);
    return verified.ok() && *verified;
}

// Works for both PinManagementApp and PinResetApp, since each exposes new_pin and confirm_pin.
template <typename App>
App with_new_pin(const char* pin, const char* confirm) {
    App app;
    app.new_pin = pin;
    app.confirm_pin = confirm;
    return app;
}

struct NewPinCase {
    const char* pin;
    const char* confirm;
    const char* message;
};
// Each entry fails a different check: an empty PIN, a mismatch, and a three-character PIN that is
// too short. Both app types are expected to give the same messages for these entries.
constexpr NewPinCase kBadNewPins[] = {
    {"", "", "Please enter a new PIN"},
    {"ab", "cd", "PINs do not match"},
    {"abc", "abc", "PIN must be at least 4 characters"},
};

class PinResetTest : public testing::AppDataTest {
protected:
    void SetUp() override {
        AppDataTest::SetUp();
        ASSERT_TRUE(save_pin("1234").ok());
        store_both_kinds();
    }
};

TEST_F(PinResetTest, VerifyThenSetNewLeavesTheSensitiveMappings) {
    PinManagementApp app;
    // The PIN is compared as exact text, so "1234 " with a trailing space is rejected just like
    // "4321".
    for (const char* pin : {"", "4321", "1234 "}) {
        app.current_pin = pin;
        submit_verify_current_pin(app);
        // *pin reads the first character, which is zero only for the empty string. That case is
        // the one that selects the "enter your PIN" message.
        EXPECT_EQ(app.error_message, *pin ? "Invalid PIN" : "Please enter your current PIN");
        EXPECT_EQ(app.step, PinManagementStep::VerifyCurrentPin);
    }
    app.current_pin = "1234";
    submit_verify_current_pin(app);
    EXPECT_EQ(app.step, PinManagementStep::SetNewPin);
    EXPECT_FALSE(app.show_error);

    // After verification succeeds, every bad new PIN is rejected and done stays false.
    for (const auto& c : kBadNewPins) {
        app.new_pin = c.pin;
        app.confirm_pin = c.confirm;
        submit_set_new_pin(app);
        EXPECT_EQ(app.error_message, c.message);
        EXPECT_FALSE(app.done);
    }
    app.new_pin = app.confirm_pin = "1234";  // the same PIN again is accepted
    submit_set_new_pin(app);
    EXPECT_TRUE(app.done);
    EXPECT_TRUE(verifies("1234"));
    // The verify-then-set path removes nothing; both triggers survive.
    EXPECT_EQ(stored_triggers(), (std::set<std::string>{"omw", "pw"}));
}

TEST_F(PinResetTest, ForgottenPinDeletesExactlyTheSensitiveMappings) {
    // Validation runs before any deletion. After all three rejected entries, both triggers are
    // still stored.
    for (const auto& c : kBadNewPins) {
        auto app = with_new_pin<PinManagementApp>(c.pin, c.confirm);
        submit_reset_and_delete(app);
        EXPECT_EQ(app.error_message, c.message);
    }
    EXPECT_EQ(stored_triggers(), (std::set<std::string>{"omw", "pw"}));

    auto app = with_new_pin<PinManagementApp>("9876", "9876");
    app.step = PinManagementStep::ResetPin;
    submit_reset_and_delete(app);
    EXPECT_TRUE(app.done);
    // Only the sensitive "pw" is removed; "omw" stays, and the new PIN is stored.
    EXPECT_EQ(stored_triggers(), (std::set<std::string>{"omw"}));
    EXPECT_TRUE(verifies("9876"));
}

TEST_F(PinResetTest, ForgottenPinDeletesOverItsOwnConnection) {
    // With the shared handle unusable the deletion still runs; only the store of the PIN fails.
    database_handle().poison_for_tests();
    auto app = with_new_pin<PinManagementApp>("9876", "9876");
    submit_reset_and_delete(app);
    EXPECT_FALSE(app.done);
    // rfind(prefix, 0) == 0 tests that the message starts with the prefix; the lock's own error
    // text follows it.
    EXPECT_EQ(app.error_message.rfind("Failed to set PIN: Failed to acquire database lock: ", 0), 0u) << app.error_message;
    // The deletion happened even though the PIN store failed, so done is false while the triggers
    // have already changed.
    EXPECT_EQ(stored_triggers(), (std::set<std::string>{"omw"}));
}

TEST_F(PinResetTest, TrayResetNeedsTheExactWordThenDeletesAndStores) {
    for (const auto& c : kBadNewPins) {
        auto app = with_new_pin<PinResetApp>(c.pin, c.confirm);
        // On the first step, submit_continue validates the entries and stays at EnterNewPin when
        // they are bad.
        submit_continue(app);
        EXPECT_EQ(app.error_message, c.message);
        EXPECT_EQ(app.step, PinResetStep::EnterNewPin);
    }
    auto app = with_new_pin<PinResetApp>("9876", "9876");
    // show_error is set beforehand so the test can see that a successful Continue clears it.
    app.show_error = true;
    submit_continue(app);
    EXPECT_EQ(app.step, PinResetStep::ConfirmReset);
    EXPECT_FALSE(app.show_error);
    submit_confirm_reset(app);
    EXPECT_EQ(app.step, PinResetStep::FinalConfirmation);
    // Matches the FinalConfirmation row without an error line in the sizing test below.
    EXPECT_EQ(wanted_reset_pin_height(app), 260);

    // The word must match exactly: lower case, a leading or trailing space, and an empty entry are
    // all rejected.
    for (const char* typed : {"reset", "RESET ", " RESET", ""}) {
        app.reset_confirmation = typed;
        submit_final_reset(app);
        EXPECT_EQ(app.error_message, "Please type 'RESET' exactly to confirm");
    }
    // 284 is 260 plus 24 for the error line, once a rejected confirmation has shown it.
    EXPECT_EQ(wanted_reset_pin_height(app), 284);
    EXPECT_TRUE(verifies("1234"));
    EXPECT_EQ(stored_triggers(), (std::set<std::string>{"omw", "pw"}));

    // The lookup is built from the store first, so the later check proves the reset rebuilt it
    // rather than "pw" never being there.
    reload_trigger_lookup();
    ASSERT_TRUE(hook_state_handle()->lock()->lookup.exact_map.contains("pw"));
    app.reset_confirmation = "RESET";
    submit_final_reset(app);
    EXPECT_TRUE(app.done);
    EXPECT_TRUE(verifies("9876"));
    EXPECT_EQ(stored_triggers(), (std::set<std::string>{"omw"}));
    EXPECT_FALSE(hook_state_handle()->lock()->lookup.exact_map.contains("pw")) << "the lookup was rebuilt";
}

TEST_F(PinResetTest, AFailedDeletionStoresNoPin) {
    {
        auto lock = database_handle().lock();
        // Dropping the table makes both the sensitive-mapping check and the deletion fail.
        ASSERT_TRUE(lock->conn().execute("DROP TABLE mappings").ok());
    }
    EXPECT_TRUE(may_have_sensitive_mappings()) << "a failed check counts as there may be some";
    PinResetApp app = with_new_pin<PinResetApp>("9876", "9876");
    app.step = PinResetStep::FinalConfirmation;
    app.reset_confirmation = "RESET";
    submit_final_reset(app);
    EXPECT_EQ(app.error_message, "Failed to reset PIN: Failed to delete sensitive mappings");
    EXPECT_FALSE(app.done);
    // The old PIN still verifies, so no new PIN was stored after the failed deletion.
    EXPECT_TRUE(verifies("1234"));
}

// Heights traced from the cases: EnterNewPin is 250, plus 28 with sensitive triggers (278), plus
// 24 with the error line (302). FinalConfirmation is 260 without an error and 284 with one.
TEST(PinResetSizing, HeightFollowsTheStepAndTheErrorLine) {
    struct Case {
        PinResetStep step;
        bool sensitive;
        bool error;
        int height;
    };
    const Case cases[] = {
        {PinResetStep::EnterNewPin, false, false, 250}, {PinResetStep::EnterNewPin, true, false, 278},
        {PinResetStep::EnterNewPin, true, true, 302},   {PinResetStep::ConfirmReset, true, true, 270},
        {PinResetStep::FinalConfirmation, true, false, 260}, {PinResetStep::FinalConfirmation, false, true, 284},
    };
    for (const auto& c : cases) {
        PinResetApp app;
        app.step = c.step;
        app.has_sensitive_triggers = c.sensitive;
        app.show_error = c.error;
        EXPECT_EQ(wanted_reset_pin_height(app), c.height);
    }
    // reset_pin_resize returns nullopt for 0 and for any height within 5 of the wanted 278: both
    // 273 and 283 are off by 5. A height of 272 is off by 6 and resizes, and 260 gives 500 x 278.
    PinResetApp app;
    app.has_sensitive_triggers = true;  // wants 278
    EXPECT_EQ(reset_pin_resize(app, 0), std::nullopt) << "the height is not known yet";
    EXPECT_EQ(reset_pin_resize(app, 273), std::nullopt);
    EXPECT_EQ(reset_pin_resize(app, 283), std::nullopt);
    auto size = reset_pin_resize(app, 260);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 500);
    EXPECT_EQ(size->height, 278);
    EXPECT_TRUE(reset_pin_resize(app, 272));
}

TEST_F(PinResetTest, PinResetWindowKeepsAVerifyErrorIntoTheResetStep) {
    // A shared_ptr lets the per-frame update lambda and the test observe the same app state.
    auto app = std::make_shared<PinManagementApp>();
    testing::WindowSession session(pin_management_options(), [app](gui::Frame& f) { pin_management_update(f, *app); });
    session.wait_open();
    EXPECT_EQ(widget(session.widgets(), "Verify Current PIN").kind, "heading");
    ASSERT_TRUE(gui::type_text("PIN Reset", "Current PIN:", "0000").ok());
    ASSERT_TRUE(gui::click("PIN Reset", "Verify").ok());
    EXPECT_TRUE(has_widget(session.widgets(), "Invalid PIN"));
    // The reset button is clicked while "Invalid PIN" is still shown.
    ASSERT_TRUE(gui::click("PIN Reset", "Reset PIN (Delete Sensitive Triggers)").ok());
    auto widgets = session.widgets();
    EXPECT_TRUE(has_widget(widgets, "Invalid PIN")) << "the message stays in the next step";
    EXPECT_EQ(widget(widgets, "WARNING: This will delete ALL sensitive triggers!").colour, 0xFF0000FFu);
    EXPECT_TRUE(has_widget(widgets, "3. Run: quillmate.exe --pin-reset"));
    // Once the step changes, the Verify button is gone.
    EXPECT_FALSE(has_widget(widgets, "Verify"));

    ASSERT_TRUE(gui::type_text("PIN Reset", "New PIN:", "2468").ok());
    ASSERT_TRUE(gui::type_text("PIN Reset", "Confirm New PIN:", "2468").ok());
    // Pressing Enter does not submit: both triggers remain afterwards.
    ASSERT_TRUE(gui::press_key("PIN Reset", gui::Key::Enter).ok());
    EXPECT_EQ(stored_triggers().size(), 2u) << "Enter does nothing";
    ASSERT_TRUE(gui::click("PIN Reset", "Reset PIN and Delete Sensitive Triggers").ok());
    ASSERT_TRUE(session.finish().ok());
    EXPECT_EQ(stored_triggers(), (std::set<std::string>{"omw"}));
    EXPECT_TRUE(verifies("2468"));
}

TEST_F(PinResetTest, ResetPinWindowFocusesCancelPerStepAndCancelChangesNothing) {
    auto app = std::make_shared<PinResetApp>();
    // With has_sensitive_triggers false, none of the warnings appear.
    app->has_sensitive_triggers = false;
    testing::WindowSession session(pin_reset_options(), [app](gui::Frame& f) { pin_reset_update(f, *app); });
    session.wait_open();
    auto widgets = session.widgets();
    EXPECT_TRUE(widget(widgets, "Cancel").focused);
    EXPECT_FALSE(has_widget(widgets, "Warning: This will delete ALL sensitive triggers!"));
    EXPECT_EQ(field(widgets, "New PIN:").width, 120);
    const auto cancel = widget(widgets, "Cancel");
    EXPECT_LT(widget(widgets, "Continue").x, cancel.x);
    // Cancel's right edge sits 8 px inside the 500-px window, with Continue to its left.
    EXPECT_NEAR(cancel.x + cancel.width, 500 - 8, 1);

    ASSERT_TRUE(gui::type_text("Reset PIN", "New PIN:", "2468").ok());
    ASSERT_TRUE(gui::type_text("Reset PIN", "Confirm New PIN:", "2468").ok());
    ASSERT_TRUE(gui::click("Reset PIN", "Continue").ok());
    widgets = session.widgets();
    EXPECT_EQ(widget(widgets, "Confirm PIN Reset").kind, "heading");
    // Without sensitive triggers, the confirm step omits the deletion bullet line.
    EXPECT_FALSE(has_widget(widgets, "\xE2\x80\xA2 Delete ALL sensitive triggers permanently"));
    ASSERT_TRUE(gui::click("Reset PIN", "Yes, Reset PIN").ok());
    widgets = session.widgets();
    EXPECT_TRUE(widget(widgets, "Cancel").focused) << "the new step focuses its Cancel";
    EXPECT_TRUE(has_widget(widgets, "Type 'RESET' to confirm PIN reset:"));
    EXPECT_EQ(field(widgets, "Confirmation").kind, "input");
    ASSERT_TRUE(gui::click("Reset PIN", "Cancel").ok());
    ASSERT_TRUE(session.finish().ok());
    // Cancelling from the final step changes neither the PIN nor the triggers.
    EXPECT_TRUE(verifies("1234"));
    EXPECT_EQ(stored_triggers(), (std::set<std::string>{"omw", "pw"}));
}

TEST_F(PinResetTest, ResetPinShowsTheWarningsWhenSensitiveMappingsMayExist) {
    // The store holds "pw", so the check reports that sensitive mappings may exist.
    EXPECT_TRUE(may_have_sensitive_mappings());
    auto app = std::make_shared<PinResetApp>();
    app->has_sensitive_triggers = true;
    app->step = PinResetStep::ConfirmReset;
    testing::WindowSession session(pin_reset_options(), [app](gui::Frame& f) { pin_reset_update(f, *app); });
    session.wait_open();
    EXPECT_TRUE(has_widget(session.widgets(), "\xE2\x80\xA2 Delete ALL sensitive triggers permanently"));
    ASSERT_TRUE(gui::click("Reset PIN", "Yes, Reset PIN").ok());
    EXPECT_TRUE(has_widget(session.widgets(), "Type 'RESET' to confirm deletion of all sensitive triggers:"));
    ASSERT_TRUE(gui::click("Reset PIN", "Cancel").ok());
    ASSERT_TRUE(session.finish().ok());

    // After poisoning, the check still answers true and writes a warning to stderr rather than
    // failing.
    database_handle().poison_for_tests();
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(may_have_sensitive_mappings());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Warning: Failed to acquire database lock: "), std::string::npos);
}

TEST_F(PinResetTest, TheSwitchesOpenTheirWindowsAndEndTheProgram) {
    // run_command_line_switch blocks in the test thread, while a helper thread waits for the
    // window and clicks Cancel.
    for (const char* name : {"--pin-reset", "--pin-setup"}) {
        const char* title = std::string_view(name) == "--pin-reset" ? "PIN Reset" : "Change PIN";  // a PIN is set
        std::thread user([title] {
            ASSERT_TRUE(gui::wait_for_window(title).ok()) << title;
            settle(title);
            EXPECT_TRUE(gui::click(title, "Cancel").ok());
        });
        auto ended = run_command_line_switch(name);
        // The join comes before the ASSERT, so a failed assertion cannot leave a joinable
        // std::thread to be destroyed.
        user.join();
        ASSERT_TRUE(ended.ok()) << ended.error().full();
        EXPECT_EQ(*ended, SwitchOutcome::EndProgram);
    }
    // Cancelling both windows leaves the stored PIN unchanged.
    EXPECT_TRUE(verifies("1234"));
}

// Through start-up, the tray and the engine: the secret expands, the tray's reset deletes it, and
// from then on its trigger stays as typed.
class ResetPinFromTheTray : public testing::StartupTest {};

TEST_F(ResetPinFromTheTray, TheDeletedSecretStopsExpandingAtOnce) {
    // The order is sign-in, then mappings, then PIN, then start(), so the engine loads the
    // sensitive trigger and can decrypt it.
    store(sign_in(3600));
    store_both_kinds();
    ASSERT_TRUE(save_pin("1234").ok());
    platform::WindowHandle notes = windows().open_app("Notes");
    start();
    ASSERT_TRUE(keyboard().type_text("pw "));
    (void)pass();
    ASSERT_EQ(windows().text(notes), "hunter2 ");

    // The helper thread walks all three reset steps in the window that the tray click opens.
    std::thread user([] {
        ASSERT_TRUE(gui::wait_for_window("Reset PIN").ok());
        EXPECT_TRUE(has_widget(*gui::read_widgets("Reset PIN"), "Warning: This will delete ALL sensitive triggers!"));
        EXPECT_TRUE(gui::type_text("Reset PIN", "New PIN:", "2468").ok());
        EXPECT_TRUE(gui::type_text("Reset PIN", "Confirm New PIN:", "2468").ok());
        EXPECT_TRUE(gui::click("Reset PIN", "Continue").ok());
        EXPECT_TRUE(gui::click("Reset PIN", "Yes, Reset PIN").ok());
        EXPECT_TRUE(gui::type_text("Reset PIN", "Confirmation", "RESET").ok());
        EXPECT_TRUE(gui::click("Reset PIN", "RESET PIN").ok());
    });
    ASSERT_TRUE(platform::sim::desktop().tray().click("Reset PIN").ok());
    (void)pass();
    user.join();
    // When the reset finishes, no window is left open.
    EXPECT_TRUE(gui::open_windows().empty());
    EXPECT_TRUE(verifies("2468"));

    ASSERT_TRUE(keyboard().type_text("pw omw "));
    (void)pass();
    // Without any restart, "pw" now stays as typed while "omw" still expands.
    EXPECT_EQ(windows().text(notes), "hunter2 pw On my way! ");
}

}  // namespace
}  // namespace qm
