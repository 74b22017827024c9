/*
 * Drives two step-by-step PIN dialogs. The "PIN Reset" window verifies the current PIN and sets a
 * new one, or branches to a reset that deletes the sensitive mappings before saving; the "Reset
 * PIN" window asks for a new PIN, a confirmation and the typed word, then deletes, reloads the
 * trigger lookup and saves. Each frame draws the current step; a click calls its submit, which
 * shows an error, changes step or sets done, and the window closes after that frame. The Reset PIN
 * window also fits its height to each step.
 */
#include "pin_reset_windows.h"

#include <cmath>
#include <cstdio>

#include <fmt/format.h>
#include <imgui.h>

#include "gui/placement.h"
#include "hook.h"
#include "pin.h"
#include "pin_form.h"
#include "pin_windows.h"
#include "theme_detection.h"
#include "ui_theme.h"

namespace qm {

namespace {

constexpr gui::WindowSize kPinManagementSize{500, 400};
constexpr gui::WindowSize kResetPinSize{500, 260};
constexpr gui::WindowSize kResetPinMinSize{500, 240};
constexpr float kResetFieldWidth = 120;
// Heights within 5 pixels of the wanted one are left alone, so small rounding differences do not
// ask for a resize every frame.
constexpr float kResizeTolerance = 5;
constexpr std::string_view kConfirmationWord = "RESET";

using pin_form::Clicked;

// Every row button is 40 high; only the width varies.
pin_form::RowButton sized(gui::StyledButton button, float width) { return {std::move(button), {width, 40}}; }

// A present value is the message to show; none lets the submit go on. Both windows pass the same
// two texts.
std::optional<std::string> reset_pin_problem(const std::string& pin, const std::string& confirm) {
    return new_pin_problem(pin, confirm, "Please enter a new PIN", "PINs do not match");
}

// Deletes the sensitive mappings under the shared handle's lock, released before it returns.
Result<void> delete_sensitive_under_lock() {
    auto db = database_handle();
    auto lock = db.lock();
    // This path formats the lock failure itself, with full(), instead of through lock_error.
    if (!lock) return make_error("Failed to lock database: {}", lock.error().full());
    return delete_sensitive_mappings(lock->conn()).context("Failed to delete sensitive mappings");
}

}  // namespace

Result<void> delete_sensitive_mappings(Connection& conn) {
    return conn.execute("DELETE FROM mappings WHERE is_sensitive = 1");
}

// --- "PIN Reset" ---------------------------------------------------------------------------

void submit_verify_current_pin(PinManagementApp& app) {
    // Checked first so that an empty entry never reaches the derivation.
    if (app.current_pin.empty()) return show_pin_error(app, "Please enter your current PIN");
    auto verified = verify_pin(app.current_pin);
    // A database failure and a missing PIN record both end here, not in "Invalid PIN", since
    // verify_pin reports no record as an error.
    if (!verified) return show_pin_error(app, fmt::format("Error: {}", verified.error().message()));
    if (!*verified) return show_pin_error(app, "Invalid PIN");
    app.step = PinManagementStep::SetNewPin;
    // Cleared so a message from this step is not shown again in the next one.
    app.show_error = false;
}

void submit_set_new_pin(PinManagementApp& app) {
    if (auto problem = reset_pin_problem(app.new_pin, app.confirm_pin)) return show_pin_error(app, std::move(*problem));
    auto db = database_handle();
    auto lock = db.lock();
    // A lock failure is turned into the same Result as a failed store, so one check covers both.
    Result<void> stored = lock ? store_pin_hash(lock->conn(), app.new_pin) : Result<void>(lock_error(lock.error()));
    if (!stored) return show_pin_error(app, fmt::format("Failed to reset PIN: {}", stored.error().message()));
    // done makes draw_frame close the window after this frame.
    app.done = true;
}

void submit_reset_and_delete(PinManagementApp& app) {
    if (auto problem = reset_pin_problem(app.new_pin, app.confirm_pin)) return show_pin_error(app, std::move(*problem));
    // The shared store is opened first, so that a fresh file already has its tables.
    (void)database_handle();
    auto path = database_path();
    // A failed path lookup stops before anything is deleted.
    if (!path) return show_pin_error(app, fmt::format("Failed to get database path: {}", path.error().message()));
    {
        // This connection is separate from the shared handle, and its block ends before save_pin
        // takes the shared lock.
        auto own = open_store_connection();
        if (!own) return show_pin_error(app, fmt::format("Failed to connect to database: {}", own.error().message()));
        if (auto deleted = delete_sensitive_mappings(**own); !deleted)
            return show_pin_error(app, fmt::format("Failed to delete sensitive mappings: {}", deleted.error().message()));
    }
    // The new PIN is saved only after the sensitive rows are gone; a failed delete leaves the old
    // PIN in place.
    if (auto saved = save_pin(app.new_pin); !saved)
        return show_pin_error(app, fmt::format("Failed to set PIN: {}", saved.error().message()));
    app.done = true;
}

// --- "Reset PIN" ---------------------------------------------------------------------------

void submit_continue(PinResetApp& app) {
    // The first step only validates; nothing is written until the final step.
    if (auto problem = reset_pin_problem(app.new_pin, app.confirm_pin)) return show_pin_error(app, std::move(*problem));
    app.step = PinResetStep::ConfirmReset;
    app.show_error = false;
}

// The middle step only moves on; its confirmation is the click itself.
void submit_confirm_reset(PinResetApp& app) { app.step = PinResetStep::FinalConfirmation; }

void submit_final_reset(PinResetApp& app) {
    // The comparison is exact: "reset", or "RESET " with a trailing blank, is refused.
    if (app.reset_confirmation != kConfirmationWord)
        return show_pin_error(app, "Please type 'RESET' exactly to confirm");
    // Runs whatever has_sensitive_triggers says: the store may have changed since the window opened.
    auto deleted = delete_sensitive_under_lock();
    if (!deleted) return show_pin_error(app, fmt::format("Failed to reset PIN: {}", deleted.error().message()));
    // The trigger lookup is reloaded only after the delete succeeded, and before the new PIN is
    // saved.
    reload_trigger_lookup();
    if (auto saved = save_pin(app.new_pin); !saved)
        return show_pin_error(app, "Failed to reset PIN: Failed to set new PIN");
    // The cloud sync's background sync is asked for here once it exists.
    app.done = true;
}

int wanted_reset_pin_height(const PinResetApp& app) {
    switch (app.step) {
    // 278 instead of 250 leaves room for the warning line, plus 24 for the error line: with
    // triggers and an error the step wants 302.
    case PinResetStep::EnterNewPin: return (app.has_sensitive_triggers ? 278 : 250) + (app.show_error ? 24 : 0);
    case PinResetStep::ConfirmReset: return 270;
    case PinResetStep::FinalConfirmation: return app.show_error ? 284 : 260;
    }
    // Only for a step value outside the three cases; falls back to the default height 260.
    return kResetPinSize.height;
}

std::optional<gui::WindowSize> reset_pin_resize(const PinResetApp& app, float current_height) {
    const int wanted = wanted_reset_pin_height(app);
    // A height of zero or less, as when there is no display size, never resizes. Wanted 270 with
    // current 273 gives none; with current 260 it gives 500 by 270.
    if (current_height <= 0 || std::fabs(current_height - static_cast<float>(wanted)) <= kResizeTolerance)
        return std::nullopt;
    return gui::WindowSize{kResetPinSize.width, wanted};
}

// --- Views ---------------------------------------------------------------------------------

namespace {

void show_verify_step(PinManagementApp& app) {
    pin_form::heading("\xF0\x9F\x94\x90 Verify Current PIN");
    gui::space(20);
    pin_form::line("Enter your current PIN to set a new one:");
    gui::space(10);
    pin_form::field({"Current PIN:"}, app.current_pin);
    pin_form::error_line(app.show_error, app.error_message);
    gui::space(20);
    auto clicked = pin_form::centred_pair(sized(primary_button("Verify"), 100), sized(cancel_button(), 100));
    if (clicked == Clicked::First) submit_verify_current_pin(app);
    // Cancel only closes; nothing is written.
    if (clicked == Clicked::Second) app.done = true;
    gui::space(20);
    gui::separator();
    gui::space(10);
    pin_form::line("Forgot your PIN?");
    pin_form::line("You can reset it, but all sensitive triggers will be deleted.");
    gui::space(10);
    gui::center_next(250);
    // The error line stays: a message of this step is still shown in the next.
    if (danger_button("Reset PIN (Delete Sensitive Triggers)").show({250, 40})) app.step = PinManagementStep::ResetPin;
}

// A gap of 0 puts the fields directly under each other; the Reset PIN window passes 6 and a
// narrower width.
void new_pin_fields(std::string& pin, std::string& confirm, float width = pin_form::kDefaultFieldWidth, float gap = 0) {
    pin_form::field({"New PIN:", width}, pin);
    if (gap > 0) gui::space(gap);
    pin_form::field({"Confirm New PIN:", width}, confirm);
}

void show_set_new_step(PinManagementApp& app) {
    pin_form::heading("\xF0\x9F\x94\x90 Set New PIN");
    gui::space(20);
    pin_form::line("Enter your new PIN:");
    gui::space(10);
    new_pin_fields(app.new_pin, app.confirm_pin);
    pin_form::error_line(app.show_error, app.error_message);
    gui::space(20);
    auto clicked = pin_form::centred_pair(sized(primary_button("Set New PIN"), 100), sized(cancel_button(), 100));
    if (clicked == Clicked::First) submit_set_new_pin(app);
    if (clicked == Clicked::Second) app.done = true;
}

void show_reset_step(PinManagementApp& app) {
    pin_form::heading("\xE2\x9A\xA0\xEF\xB8\x8F Reset PIN and Delete Sensitive Triggers");
    gui::space(20);
    pin_form::line("WARNING: This will delete ALL sensitive triggers!", pin_form::kRed);
    gui::space(10);
    pin_form::line("Are you sure you want to:");
    pin_form::line("\xE2\x80\xA2 Delete all sensitive triggers");
    pin_form::line("\xE2\x80\xA2 Set a new PIN");
    gui::space(20);
    pin_form::line("Enter your new PIN:");
    gui::space(10);
    new_pin_fields(app.new_pin, app.confirm_pin);
    pin_form::error_line(app.show_error, app.error_message);
    gui::space(20);
    auto clicked = pin_form::centred_pair(sized(danger_button("Reset PIN and Delete Sensitive Triggers"), 280),
                                          sized(cancel_button(), 100));
    // The new PIN passes the same check as in the other window; the deletion runs only once it
    // does.
    if (clicked == Clicked::First) submit_reset_and_delete(app);
    if (clicked == Clicked::Second) app.done = true;
    gui::space(20);
    gui::separator();
    gui::space(10);
    for (const char* text : {"Alternative: Use Command Line", "You can also reset your PIN using the command line:",
                             "1. Close this dialog and the main application", "2. Open Command Prompt",
                             "3. Run: quillmate.exe --pin-reset", "4. Follow the prompts to reset your PIN"})
        pin_form::line(text);
}

}  // namespace

PinManagementApp create_pin_management_app() { return PinManagementApp{}; }

void show_pin_management(PinManagementApp& app) {
    switch (app.step) {
    case PinManagementStep::VerifyCurrentPin: show_verify_step(app); break;
    case PinManagementStep::SetNewPin: show_set_new_step(app); break;
    case PinManagementStep::ResetPin: show_reset_step(app); break;
    }
}

// This window takes the theme-based style each frame, while the Reset PIN window uses the light
// style.
void pin_management_update(gui::Frame& frame, PinManagementApp& app) {
    pin_form::draw_frame(frame, app, build_theme_style(), show_pin_management);
}

// Fonts are installed for this window only; the Reset PIN window passes false.
gui::WindowOptions pin_management_options() { return pin_form::window_options("PIN Reset", kPinManagementSize, true); }

Result<void> run_pin_reset_dialog() {
    // The frame callback copies the shared pointer, so the app lives as long as the callback does.
    auto app = std::make_shared<PinManagementApp>(create_pin_management_app());
    auto ran = gui::run_window(pin_management_options(), [app](gui::Frame& frame) { pin_management_update(frame, *app); });
    if (!ran) return make_error("Failed to run PIN reset dialog: {}", ran.error().message());
    return ok_result();
}

namespace {

// The step's row: its action left of "Cancel", which takes the focus in the step's first frame.
void reset_row(PinResetApp& app, gui::StyledButton action, float width, void (*submit)(PinResetApp&)) {
    // focused_step holds the step Cancel was last focused for; it differs only on a step's first
    // frame and after pin_reset_update clears it, so Cancel gets the focus once per step instead
    // of every frame.
    const bool focus_cancel = app.focused_step != app.step;
    app.focused_step = app.step;
    auto clicked = pin_form::right_aligned_pair(sized(std::move(action), width), sized(outline_button("Cancel"), 100),
                                                focus_cancel);
    if (clicked == Clicked::First) submit(app);
    if (clicked == Clicked::Second) app.done = true;
}

void show_enter_new_pin(PinResetApp& app) {
    pin_form::heading("Reset PIN");
    gui::space(10);
    if (app.has_sensitive_triggers) {
        pin_form::line("Warning: This will delete ALL sensitive triggers!", pin_form::kDarkRed);
        gui::space(8);
    }
    pin_form::line("Enter a new PIN to replace the current one:");
    gui::space(8);
    new_pin_fields(app.new_pin, app.confirm_pin, kResetFieldWidth, 6);
    pin_form::error_line(app.show_error, app.error_message);
    gui::space(12);
    reset_row(app, primary_button("Continue"), 100, submit_continue);
}

void show_confirm_reset(PinResetApp& app) {
    pin_form::heading("Confirm PIN Reset");
    gui::space(10);
    pin_form::line("This action will:", pin_form::kRed);
    if (app.has_sensitive_triggers) pin_form::line("\xE2\x80\xA2 Delete ALL sensitive triggers permanently");
    pin_form::line("\xE2\x80\xA2 Replace your current PIN with the new one");
    pin_form::line("\xE2\x80\xA2 Cannot be undone");
    gui::space(10);
    pin_form::line("Are you absolutely sure you want to continue?");
    gui::space(12);
    reset_row(app, primary_button("Yes, Reset PIN"), 140, submit_confirm_reset);
}

void show_final_confirmation(PinResetApp& app) {
    pin_form::heading("Final Confirmation");
    gui::space(10);
    pin_form::line("LAST CHANCE!", pin_form::kRed);
    gui::space(8);
    pin_form::line(app.has_sensitive_triggers ? "Type 'RESET' to confirm deletion of all sensitive triggers:"
                                              : "Type 'RESET' to confirm PIN reset:");
    gui::space(8);
    // Not masked, so the typed word is visible; not focused; not labelled, the label only making
    // the ID, since the instruction line above stands in for it.
    pin_form::field({"Confirmation", kResetFieldWidth, false, false, false}, app.reset_confirmation);
    pin_form::error_line(app.show_error, app.error_message);
    gui::space(12);
    reset_row(app, danger_button("RESET PIN"), 120, submit_final_reset);
}

}  // namespace

// Returns the state as given; the caller has already set has_sensitive_triggers.
PinResetApp create_pin_reset_app(PinResetApp app) { return app; }

void show_confirm_pin_reset(PinResetApp& app) {
    switch (app.step) {
    case PinResetStep::EnterNewPin: show_enter_new_pin(app); break;
    case PinResetStep::ConfirmReset: show_confirm_reset(app); break;
    case PinResetStep::FinalConfirmation: show_final_confirmation(app); break;
    }
}

void pin_reset_update(gui::Frame& frame, PinResetApp& app) {
    pin_form::draw_frame(frame, app, gui::light_style(), [&frame](PinResetApp& shown) {
        show_confirm_pin_reset(shown);
        // The toolkit gives a new window's first item the focus after its first frame: focus Cancel again.
        if (frame.first()) shown.focused_step.reset();
    });
    // DisplaySize.y is the window's current inner height; checking after the step drew lets a step
    // changed by this frame's click resize in the same frame.
    if (auto size = reset_pin_resize(app, ImGui::GetIO().DisplaySize.y)) frame.set_inner_size(*size);
}

gui::WindowOptions pin_reset_options() {
    auto options = pin_form::window_options("Reset PIN", kResetPinSize, false);
    options.min_size = kResetPinMinSize;
    // The position is worked out from the starting size, not from later step heights.
    options.position = gui::near_notification_area(kResetPinSize, gui::primary_screen_size());
    // Overrides the false from window_options; min_size keeps the window at least 500 by 240.
    options.resizable = true;
    return options;
}

bool may_have_sensitive_mappings() {
    auto db = database_handle();
    auto lock = db.lock();
    if (!lock) {
        fmt::print(stderr, "Warning: Failed to acquire database lock: {}\n", lock.error().message());
        // When the lock fails, the window assumes sensitive triggers exist, so the warning lines
        // are shown rather than hidden.
        return true;
    }
    auto found = has_sensitive_mappings(lock->conn());
    // A failed query counts as true for the same reason.
    return !found || *found;
}

void run_reset_pin_command() {
    auto set = is_pin_set();
    // An error while checking and an empty PIN table both show the no-PIN box; the dialog never
    // opens.
    if (!set || !*set) return show_no_pin_set_box();
    PinResetApp initial;
    initial.has_sensitive_triggers = may_have_sensitive_mappings();
    auto app = std::make_shared<PinResetApp>(create_pin_reset_app(std::move(initial)));
    if (auto ran = gui::run_window(pin_reset_options(), [app](gui::Frame& frame) { pin_reset_update(frame, *app); }); !ran) {
        std::string text = fmt::format("Failed to run reset PIN dialog: {}", ran.error().message());
        // The failure is only printed to stderr; the command returns nothing to its caller.
        fmt::print(stderr, "Failed to show reset PIN dialog: {}\n", text);
    }
}

}  // namespace qm
