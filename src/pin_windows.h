#pragma once
// The "PIN Setup" and "Change PIN" windows: a new PIN stored outside the triggers editor, the
// second only after the current one has been checked. Neither is in the window registry.

#include <optional>
#include <string>
#include <string_view>

#include "gui/window.h"
#include "support/result.h"

namespace qm {

struct PinSetupApp {
    std::string pin;
    std::string confirm_pin;
    std::string error_message;
    bool show_error = false;
    bool done = false;
};

struct ChangePinApp {
    std::string current_pin;
    std::string new_pin;
    std::string confirm_pin;
    std::string error_message;
    bool show_error = false;
    bool done = false;
};

inline constexpr std::string_view kPinSetupHeading = "\xF0\x9F\x94\x90 PIN Setup";
inline constexpr std::string_view kChangePinHeading = "\xF0\x9F\x94\x90 Change PIN";

// Shows a message in the window's red error line; it stays until another replaces it.
template <typename App>
void show_pin_error(App& app, std::string message) {
    app.error_message = std::move(message);
    app.show_error = true;
}

// The first rule a new PIN and its confirmation break: empty (`empty_text`), different from the
// confirmation (`mismatch_text`), too short; none when they pass.
[[nodiscard]] std::optional<std::string> new_pin_problem(std::string_view pin, std::string_view confirm,
                                                         std::string_view empty_text, std::string_view mismatch_text);

// "Set PIN": stores the PIN when the entries pass, else shows why not.
void submit_pin_setup(PinSetupApp& app);
// "Change PIN": the entries are checked before the stored PIN is consulted.
void submit_change_pin(ChangePinApp& app);

[[nodiscard]] PinSetupApp create_pin_setup_app();
void show_pin_setup_form(PinSetupApp& app);
void pin_setup_update(gui::Frame& frame, PinSetupApp& app);
[[nodiscard]] gui::WindowOptions pin_setup_options();

[[nodiscard]] ChangePinApp create_change_pin_app(ChangePinApp app);
void show_change_pin_form(ChangePinApp& app);
void change_pin_update(gui::Frame& frame, ChangePinApp& app);
[[nodiscard]] gui::WindowOptions change_pin_options();
// Runs "Change PIN" with an empty state until it closes; the failure is the toolkit's.
[[nodiscard]] Result<void> run_change_pin_window();

// The --pin-setup switch: "PIN Setup", or "Change PIN" when a PIN may already be set (a failed
// check counts as set, so the stored PIN is never replaced unasked). Fails with "Failed to run
// PIN setup dialog: {}".
[[nodiscard]] Result<void> run_pin_setup_dialog();
// The tray's "Change PIN": the window when a PIN is set, else the "No PIN Set" message box.
void run_change_pin_command();
// The "No PIN Set" box both tray PIN commands show when no PIN is set (or the check fails).
void show_no_pin_set_box();

}  // namespace qm
