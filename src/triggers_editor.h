#pragma once
// The "Triggers" window: the mappings listed, added, edited and deleted, and saved as a whole;
// while sensitive mappings exist it opens behind a PIN gate.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database.h"
#include "gui/window.h"
#include "support/result.h"

namespace qm {

struct TrayMenuItems;

inline constexpr const char* kLockErrorPlaceholder = "***LOCK_ERROR***";
inline constexpr const char* kDecryptionErrorPlaceholder = "***DECRYPTION_ERROR***";
inline constexpr const char* kReminderTitle = "\xE2\x9A\xA0\xEF\xB8\x8F Export Reminder";
inline constexpr const char* kPinSetupGateTitle = "\xF0\x9F\x94\x90 PIN Setup Required";
inline constexpr const char* kPinVerificationGateTitle = "\xF0\x9F\x94\x90 PIN Verification Required";
inline constexpr const char* kSensitiveMark = "\xF0\x9F\x94\x90";

// The requests a panel frame collects while it draws the table; rows are named by their key, so a
// request still reaches its row after an add or a delete has moved it.
struct PendingAdd {
    std::string trigger;
    std::string replacement;
    std::uint8_t replacement_format = 0;
    bool is_sensitive = false;
};
struct PendingEditSave {
    std::uint64_t row = 0;
    std::string trigger;
    std::string replacement;
    bool is_sensitive = false;
};
struct EditorRequests {
    std::vector<PendingAdd> adds;
    std::vector<std::uint64_t> edit_openings;
    std::vector<PendingEditSave> edit_saves;
    std::vector<std::uint64_t> deletions;
};

struct TriggersEditorApp {
    explicit TriggersEditorApp(Database db) : database(std::move(db)) {}

    std::vector<EditorRow> rows;              // sorted by trigger
    std::optional<std::uint64_t> editing_row;  // the key of the row whose edit form is open
    std::string edit_trigger;
    std::string edit_replacement;
    bool edit_is_sensitive = false;
    bool add_form_open = false;
    std::string new_trigger;
    std::string new_replacement;
    bool new_is_sensitive = false;
    std::string setup_pin;
    std::string setup_pin_confirm;
    std::optional<std::string> setup_pin_error;
    std::string entered_pin;
    std::optional<std::string> entered_pin_error;
    bool needs_pin_setup = false;
    bool needs_pin_verification = false;
    // The PIN queries failed: the verification gate stands in and the next attempt asks again.
    bool pin_state_unknown = false;
    bool export_reminder_pending = false;
    bool close_after_reminder = false;
    bool save_focus_given = false;
    bool close_requested = false;  // the window closes at the end of this frame
    Database database;
    std::uint64_t next_row_key = 1;
};

// Loads and decrypts the mappings and decides the PIN gate.
[[nodiscard]] Result<TriggersEditorApp> load_editor_state(Database db);
// The switch: loads the state and runs the window; a failure is reported and returned.
[[nodiscard]] Result<void> run_triggers_editor_switch();
// The tray's "Define Triggers": at most one editor, registered while it runs, the menu rebuilt.
void define_triggers(TrayMenuItems& items);
// Opens "Triggers" with a copy of the state and runs it until it closes.
[[nodiscard]] Result<void> run_triggers_window(const TriggersEditorApp& state);
[[nodiscard]] gui::WindowOptions triggers_window_options();
// One frame: the export reminder, a PIN gate or the panel.
void triggers_editor_update(gui::Frame& frame, TriggersEditorApp& app);

// export_reminder_shown is "true"; a failed lock or read counts as not shown.
[[nodiscard]] bool is_export_reminder_shown();
void mark_export_reminder_shown();

// By trigger as UTF-8 bytes, stable.
void sort_editor_rows(std::vector<EditorRow>& rows);
// Why the add or edit form cannot be saved: "Enter a trigger", "Trigger must be more than 1
// character", "Enter a replacement"; none when it can.
[[nodiscard]] std::optional<std::string_view> form_problem(std::string_view trigger, std::string_view replacement);
// Lines of a text for a field's height: a final line break starts none, empty is one, at most 15.
[[nodiscard]] int field_line_count(std::string_view text);

// The panel's actions.
void open_add_form(TriggersEditorApp& app);
void close_add_form(TriggersEditorApp& app);
// "Edit": opens the form only while no form is open.
void start_edit(TriggersEditorApp& app, std::uint64_t row);
// A double-click: moves the edit form to this row, dropping unsaved texts.
void move_edit_to(TriggersEditorApp& app, std::uint64_t row);
void carry_out_requests(TriggersEditorApp& app, EditorRequests requests);
// Save: true when the store was written (the window then closes or shows the reminder).
bool save_editor(TriggersEditorApp& app);
void cancel_editor(TriggersEditorApp& app);
void acknowledge_export_reminder(TriggersEditorApp& app);

// The gates. `by_enter` tells Enter from a click on the gate's button.
void submit_pin_setup(TriggersEditorApp& app, bool by_enter);
void submit_pin_verification(TriggersEditorApp& app, bool by_enter);

}  // namespace qm
