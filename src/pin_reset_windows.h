#pragma once
// The two ways to a new PIN without knowing the old one, both of which delete every sensitive
// mapping: "PIN Reset" (the --pin-reset switch, which also offers the ordinary change) and the
// tray's three-step "Reset PIN". Neither is in the window registry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database.h"
#include "gui/window.h"
#include "support/result.h"

namespace qm {

enum class PinManagementStep : std::uint8_t { VerifyCurrentPin = 0, SetNewPin = 1, ResetPin = 2 };

struct PinManagementApp {
    std::string current_pin;
    std::string new_pin;
    std::string confirm_pin;
    std::string error_message;
    bool show_error = false;
    bool done = false;
    PinManagementStep step = PinManagementStep::VerifyCurrentPin;
};

enum class PinResetStep : std::uint8_t { EnterNewPin = 0, ConfirmReset = 1, FinalConfirmation = 2 };

struct PinResetApp {
    std::string new_pin;
    std::string confirm_pin;
    std::string reset_confirmation;
    std::string error_message;
    bool show_error = false;
    bool done = false;
    bool has_sensitive_triggers = false;
    PinResetStep step = PinResetStep::EnterNewPin;
    std::optional<PinResetStep> focused_step;
};

// "DELETE FROM mappings WHERE is_sensitive = 1" on the given connection.
[[nodiscard]] Result<void> delete_sensitive_mappings(Connection& conn);

// "PIN Reset": "Verify", "Set New PIN" and "Reset PIN and Delete Sensitive Triggers" (whose
// deletion runs over a connection of its own).
void submit_verify_current_pin(PinManagementApp& app);
void submit_set_new_pin(PinManagementApp& app);
void submit_reset_and_delete(PinManagementApp& app);

// "Reset PIN": "Continue", "Yes, Reset PIN" and "RESET PIN". The last one rebuilds the trigger
// lookup once the sensitive mappings are gone, so they stop expanding at once.
void submit_continue(PinResetApp& app);
void submit_confirm_reset(PinResetApp& app);
void submit_final_reset(PinResetApp& app);

// The inner height "Reset PIN" wants for its step and error line.
[[nodiscard]] int wanted_reset_pin_height(const PinResetApp& app);
// The inner size to ask for when the window's known height is more than 5 points off.
[[nodiscard]] std::optional<gui::WindowSize> reset_pin_resize(const PinResetApp& app, float current_height);

[[nodiscard]] PinManagementApp create_pin_management_app();
void show_pin_management(PinManagementApp& app);
void pin_management_update(gui::Frame& frame, PinManagementApp& app);
[[nodiscard]] gui::WindowOptions pin_management_options();
// The --pin-reset switch's window; fails with "Failed to run PIN reset dialog: {}".
[[nodiscard]] Result<void> run_pin_reset_dialog();

[[nodiscard]] PinResetApp create_pin_reset_app(PinResetApp app);
void show_confirm_pin_reset(PinResetApp& app);
void pin_reset_update(gui::Frame& frame, PinResetApp& app);
[[nodiscard]] gui::WindowOptions pin_reset_options();
// Sensitive mappings may exist unless the store says there are none: a failed check shows the
// warning.
[[nodiscard]] bool may_have_sensitive_mappings();
// The tray's "Reset PIN": the window when a PIN is set, else the "No PIN Set" message box.
void run_reset_pin_command();

}  // namespace qm
