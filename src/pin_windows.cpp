/*
 * Builds the "PIN Setup" and "Change PIN" windows from pin_form helpers and runs them through
 * gui::run_window. Each window's state is a plain struct that the per-frame callback reaches
 * through a shared_ptr; the form function redraws the fields every frame and hands the first
 * button's click to a submit function. The submit functions check the entries with
 * new_pin_problem, call verify_pin and save_pin as needed, report failures through show_pin_error
 * and set done only on success. The entry points choose the window from is_pin_set.
 */
#include "pin_windows.h"

#include <cstdio>

#include <fmt/format.h>

#include "gui/placement.h"
#include "pin.h"
#include "pin_form.h"
#include "platform/platform.h"
#include "theme_detection.h"
#include "ui_theme.h"

namespace qm {

namespace {

// Inner window sizes in points; kChangePinSize also feeds the placement near the notification
// area.
constexpr gui::WindowSize kPinSetupSize{400, 300};
constexpr gui::WindowSize kChangePinSize{500, 280};
constexpr float kChangeFieldWidth = 120;

// Pairs a button with a fixed size of the given width by 40 high, the form the row helpers take.
pin_form::RowButton sized(gui::StyledButton button, float width) { return {std::move(button), {width, 40}}; }

}  // namespace

// The checks run in a fixed order and the first failure wins: pin "" with confirm "1" reports
// empty_text, and pin "12" with confirm "13" reports mismatch_text before the length is ever
// checked.
std::optional<std::string> new_pin_problem(std::string_view pin, std::string_view confirm, std::string_view empty_text,
                                           std::string_view mismatch_text) {
    if (pin.empty()) return std::string(empty_text);
    if (pin != confirm) return std::string(mismatch_text);
    if (!pin_length_ok(pin)) return std::string(kPinTooShort);
    return std::nullopt;
}

// done becomes true only after save_pin succeeds; a failed check or a failed store leaves the
// entries as typed and fills the error line.
void submit_pin_setup(PinSetupApp& app) {
    if (auto problem = new_pin_problem(app.pin, app.confirm_pin, "Please enter a PIN", "PINs do not match")) {
        show_pin_error(app, std::move(*problem));
        return;
    }
    if (auto saved = save_pin(app.pin); !saved) {
        show_pin_error(app, fmt::format("Failed to set PIN: {}", saved.error().message()));
        return;
    }
    app.done = true;
}

// Checks run from cheapest to dearest: an empty current PIN, the new PIN's own rules and sameness
// with the typed current PIN all fail before verify_pin touches the store, and save_pin is reached
// only for a verified current PIN.
void submit_change_pin(ChangePinApp& app) {
    if (app.current_pin.empty()) return show_pin_error(app, "Please enter your current PIN");
    if (auto problem = new_pin_problem(app.new_pin, app.confirm_pin, "Please enter a new PIN", "New PINs do not match"))
        return show_pin_error(app, std::move(*problem));
    if (app.new_pin == app.current_pin) return show_pin_error(app, "New PIN must be different from current PIN");
    // A failed outer result means the check itself could not run; a false inner value means the
    // PIN was read and did not match.
    auto verified = verify_pin(app.current_pin);
    if (!verified) return show_pin_error(app, fmt::format("Error verifying current PIN: {}", verified.error().message()));
    if (!*verified) return show_pin_error(app, "Current PIN is incorrect");
    if (auto saved = save_pin(app.new_pin); !saved)
        return show_pin_error(app, fmt::format("Failed to change PIN: {}", saved.error().message()));
    app.done = true;
}

// --- "PIN Setup" ---------------------------------------------------------------------------

PinSetupApp create_pin_setup_app() { return PinSetupApp{}; }

// Runs every frame: Cancel sets done without saving anything, while the first button hands over to
// submit_pin_setup.
void show_pin_setup_form(PinSetupApp& app) {
    pin_form::heading(kPinSetupHeading);
    gui::space(20);
    pin_form::line("Set up a PIN to protect access to sensitive triggers:");
    gui::space(10);
    pin_form::field({"PIN:"}, app.pin);
    pin_form::field({"Confirm PIN:"}, app.confirm_pin);
    pin_form::error_line(app.show_error, app.error_message);
    gui::space(20);
    auto clicked = pin_form::centred_pair(sized(primary_button("Set PIN"), 100), sized(cancel_button(), 100));
    if (clicked == pin_form::Clicked::First) submit_pin_setup(app);
    if (clicked == pin_form::Clicked::Second) app.done = true;
}

void pin_setup_update(gui::Frame& frame, PinSetupApp& app) {
    // Unlike Change PIN, which always draws in gui::light_style, this window follows
    // build_theme_style.
    pin_form::draw_frame(frame, app, build_theme_style(), show_pin_setup_form);
}

gui::WindowOptions pin_setup_options() { return pin_form::window_options("PIN Setup", kPinSetupSize, true); }

// --- "Change PIN" --------------------------------------------------------------------------

ChangePinApp create_change_pin_app(ChangePinApp app) { return app; }

void show_change_pin_form(ChangePinApp& app) {
    pin_form::heading(kChangePinHeading);
    gui::space(10);
    pin_form::line("Enter your current PIN and new PIN:");
    gui::space(8);
    pin_form::field({"Current PIN:", kChangeFieldWidth, true, app.current_pin.empty()}, app.current_pin);
    gui::space(6);
    pin_form::field({"New PIN:", kChangeFieldWidth}, app.new_pin);
    gui::space(6);
    pin_form::field({"Confirm New PIN:", kChangeFieldWidth}, app.confirm_pin);
    pin_form::error_line(app.show_error, app.error_message);
    gui::space(12);
    auto clicked = pin_form::right_aligned_pair(sized(primary_button("Change PIN"), 120), sized(cancel_button(), 100));
    if (clicked == pin_form::Clicked::First) submit_change_pin(app);
    if (clicked == pin_form::Clicked::Second) app.done = true;
}

void change_pin_update(gui::Frame& frame, ChangePinApp& app) {
    pin_form::draw_frame(frame, app, gui::light_style(), show_change_pin_form);
}

gui::WindowOptions change_pin_options() {
    auto options = pin_form::window_options("Change PIN", kChangePinSize, false);
    options.position = gui::near_notification_area(kChangePinSize, gui::primary_screen_size());
    return options;
}

Result<void> run_change_pin_window() {
    // The state lives in a shared_ptr captured by the frame callback, so every frame and every
    // copy of the callback works on the same entries.
    auto app = std::make_shared<ChangePinApp>(create_change_pin_app(ChangePinApp{}));
    return gui::run_window(change_pin_options(), [app](gui::Frame& frame) { change_pin_update(frame, *app); });
}

// --- Entry points --------------------------------------------------------------------------

Result<void> run_pin_setup_dialog() {
    auto set = is_pin_set();
    Result<void> ran = ok_result();
    if (!set || *set) {
        ran = run_change_pin_window();
    } else {
        auto app = std::make_shared<PinSetupApp>(create_pin_setup_app());
        ran = gui::run_window(pin_setup_options(), [app](gui::Frame& frame) { pin_setup_update(frame, *app); });
    }
    // A toolkit failure from either window gets the setup prefix; success carries no value.
    if (!ran) return make_error("Failed to run PIN setup dialog: {}", ran.error().message());
    return ok_result();
}

void show_no_pin_set_box() {
    platform::MessageBoxRequest request;
    request.caption = "No PIN Set";
    request.text = "No PIN is currently set up. Please set up a PIN first by creating a sensitive trigger.";
    request.icon = platform::MessageBoxIcon::Information;
    (void)platform::dialogs().message_box(request);
}

void run_change_pin_command() {
    auto set = is_pin_set();
    // Here a failed is_pin_set check is treated like no PIN, the opposite of run_pin_setup_dialog,
    // so the box appears instead of the window.
    if (!set || !*set) return show_no_pin_set_box();
    if (auto ran = run_change_pin_window(); !ran) {
        std::string text = fmt::format("Failed to run change PIN dialog: {}", ran.error().message());
        // A failure is only printed to stderr; the user sees no message box.
        fmt::print(stderr, "Failed to show change PIN dialog: {}\n", text);
    }
}

}  // namespace qm
