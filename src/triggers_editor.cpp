/*
 * Holds the triggers editor's in-memory model and moves it to and from the mapping store.
 * load_editor_state lists the stored mappings under one short lock, turns each into an EditorRow
 * with a snapshot of its stored form, sorts the rows by trigger and sets the PIN gate. While the
 * window runs, carry_out_requests applies each batch of requests, finding rows by stable key
 * rather than index. Adds are written to the store at once; edits and deletions stay in memory
 * until save_editor replaces all stored mappings with the rows.
 */
#include "triggers_editor.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "encryption.h"
#include "gui/placement.h"
#include "hook.h"
#include "pin.h"
#include "support/utf.h"
#include "theme_detection.h"
#include "ui_theme.h"
#include "window_registry.h"

namespace qm {

namespace {

// Used both as the window's inner size and to place it near the notification area.
constexpr gui::WindowSize kTriggersWindowSize{600, 450};
constexpr std::string_view kReminderKey = "export_reminder_shown";

void err_line(const std::string& text) { fmt::print(stderr, "{}\n", text); }

// A sensitive mapping's clear text, or the placeholder that stands for it.
std::optional<SecretString> decrypt_for_editor(Database& db, const StoredMapping& m, std::string& placeholder) {
    // Takes its own lock per mapping; load_editor_state calls it only after its listing lock's
    // block has ended. Failures are logged and yield a placeholder instead of an error, so one
    // unreadable mapping does not stop the editor from loading.
    auto lock = db.lock();
    if (!lock) {
        err_line(lock_error(lock.error()).message());
        placeholder = kLockErrorPlaceholder;
        return std::nullopt;
    }
    auto text = mapping_replacement_text(lock->conn(), m);
    if (!text) {
        err_line(fmt::format("Failed to decrypt sensitive mapping for trigger '{}': {}", m.trigger, text.error().full()));
        placeholder = kDecryptionErrorPlaceholder;
        return std::nullopt;
    }
    return std::move(*text);
}

// origin keeps what was stored (the plaintext as bytes, or the encrypted blob unchanged) beside
// the text shown. When decryption fails, the row shows the placeholder and origin.undecryptable
// marks that the shown text is not the real replacement.
EditorRow editor_row(Database& db, const StoredMapping& m, std::uint64_t key) {
    EditorRow row{m.id, m.trigger, {}, m.is_sensitive, m.replacement_type, std::nullopt, key};
    StoredOrigin origin{m.trigger, {}, m.is_sensitive, m.replacement_type, {}, m.created_at, m.updated_at, false};
    if (!m.is_sensitive) {
        row.replacement = m.replacement_plaintext.value_or(std::string());
        origin.data = Bytes(row.replacement.begin(), row.replacement.end());
    } else {
        origin.data = m.replacement_encrypted.value_or(Bytes());
        std::string placeholder;
        if (auto text = decrypt_for_editor(db, m, placeholder)) {
            row.replacement = text->str();
        } else {
            row.replacement = placeholder;
            origin.undecryptable = true;
        }
    }
    origin.replacement = row.replacement;
    row.origin = std::move(origin);
    return row;
}

enum class PinGate { None, Setup, Verification };

// Fresh answers of the process-wide store: which gate the editor opens behind.
Result<PinGate> read_pin_gate() {
    auto db = database_handle();
    auto lock = db.lock();
    if (!lock) return lock_error(lock.error());
    auto sensitive = has_sensitive_mappings(lock->conn());
    if (!sensitive) return sensitive.error();
    if (!*sensitive) return PinGate::None;
    auto pin = count_pin_rows(lock->conn());
    if (!pin) return pin.error();
    return *pin ? PinGate::Verification : PinGate::Setup;
}

// A failed query closes the list behind the verification gate rather than opening it.
void apply_pin_gate(TriggersEditorApp& app, const Result<PinGate>& gate) {
    // Error: unknown and verification set, setup clear, message stored. Setup: only
    // needs_pin_setup. Verification: only needs_pin_verification. None: neither.
    app.pin_state_unknown = !gate.ok();
    app.needs_pin_setup = gate.ok() && *gate == PinGate::Setup;
    app.needs_pin_verification = !gate.ok() || *gate == PinGate::Verification;
    if (!gate) app.entered_pin_error = fmt::format("Error verifying PIN: {}", gate.error().message());
}

std::string trim_white_space(std::string_view text) {
    // Trimming works on decoded code points, so a multi-byte space at either end is removed whole.
    // Example: "\t ab \n" becomes "ab"; inner spaces stay.
    static constexpr char32_t kSpaces[] = {0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    auto white = [](char32_t c) {
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || (c >= 0x2000 && c <= 0x200A) ||
               std::find(std::begin(kSpaces), std::end(kSpaces), c) != std::end(kSpaces);
    };
    std::u32string chars = utf8_to_utf32(text);
    std::size_t first = 0, last = chars.size();
    while (first < last && white(chars[first])) ++first;
    while (last > first && white(chars[last - 1])) --last;
    return utf32_to_utf8(std::u32string_view(chars).substr(first, last - first));
}

// The pointer aims into app.rows and is invalidated by any push_back, erase or sort of that
// vector.
EditorRow* find_row(TriggersEditorApp& app, std::uint64_t key) {
    auto it = std::find_if(app.rows.begin(), app.rows.end(), [key](const EditorRow& r) { return r.key == key; });
    return it == app.rows.end() ? nullptr : &*it;
}

std::optional<std::string> stored_user_id(Connection& conn) {
    auto token = load_auth_token(conn);
    if (!token || !*token) return std::nullopt;
    return (*token)->uid;
}

// Stores one add at once; its failure is reported and leaves the form as it was.
std::optional<std::int64_t> store_add(TriggersEditorApp& app, const PendingAdd& add) {
    auto lock = app.database.lock();
    if (!lock) {
        err_line(lock_error(lock.error()).message());
        return std::nullopt;
    }
    StoredMapping m;
    m.trigger = add.trigger;
    m.replacement_type = add.replacement_format;
    m.is_sensitive = add.is_sensitive;
    if (add.is_sensitive) {
        auto uid = stored_user_id(lock->conn());
        if (!uid) {
            err_line(fmt::format("Cannot encrypt sensitive trigger '{}': User not authenticated", add.trigger));
            return std::nullopt;
        }
        auto blob = encrypt_with_user_key(add.replacement, *uid);
        if (!blob) {
            err_line(fmt::format("Failed to encrypt sensitive data for trigger '{}': {}", add.trigger, blob.error().full()));
            return std::nullopt;
        }
        m.replacement_encrypted = std::move(*blob);
    } else {
        m.replacement_plaintext = add.replacement;
    }
    auto id = insert_mapping(lock->conn(), m);
    if (!id) {
        err_line(fmt::format("Failed to add mapping to database for trigger '{}': {}", add.trigger, id.error().full()));
        return std::nullopt;
    }
    return *id;
}

// The new row has no origin and takes the next key. The form closes only on success, so after a
// failure its fields remain for another try.
void carry_out_add(TriggersEditorApp& app, const PendingAdd& add) {
    auto id = store_add(app, add);
    if (!id) return;
    app.rows.push_back({*id, add.trigger, add.replacement, add.is_sensitive, add.replacement_format, std::nullopt,
                        app.next_row_key++});
    sort_editor_rows(app.rows);
    close_add_form(app);
}

void carry_out_edit_save(TriggersEditorApp& app, PendingEditSave& save) {
    // The edit form closes only if it is on the saved row; a form open on another row stays.
    if (app.editing_row == save.row) app.editing_row.reset();
    EditorRow* row = find_row(app, save.row);
    if (!row) return;  // deleted meanwhile: the edit has nothing left to change
    // Identity, origin and format stay: an edited rich-text row is still typed as rich text.
    row->trigger = std::move(save.trigger);
    row->replacement = std::move(save.replacement);
    row->is_sensitive = save.is_sensitive;
}

}  // namespace

// Rows with equal triggers keep their current order, so duplicates do not swap places between
// sorts.
void sort_editor_rows(std::vector<EditorRow>& rows) {
    // std::string compares as unsigned bytes, which is UTF-8 order.
    std::stable_sort(rows.begin(), rows.end(), [](const EditorRow& a, const EditorRow& b) { return a.trigger < b.trigger; });
}

// Checks in order: blank trigger, fewer than two code points after trimming, blank replacement.
// Example: " é " trims to one code point and is refused, while "ab" passes.
std::optional<std::string_view> form_problem(std::string_view trigger, std::string_view replacement) {
    std::string trimmed = trim_white_space(trigger);
    if (trimmed.empty()) return "Enter a trigger";
    if (utf8_to_utf32(trimmed).size() < 2) return "Trigger must be more than 1 character";
    if (trim_white_space(replacement).empty()) return "Enter a replacement";
    return std::nullopt;
}

// Sizes a text field: "a\nb" and "a\nb\n" both give 2, "" gives 1, and any count above 15 is
// capped at 15.
int field_line_count(std::string_view text) {
    int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    if (!text.empty() && text.back() == '\n') --lines;
    return std::clamp(lines, 1, 15);
}

Result<TriggersEditorApp> load_editor_state(Database db) {
    // For a signed-in user the cloud restore runs here, before the store is read, once the cloud
    // sync exists; until then the editor shows what the store holds.
    std::vector<StoredMapping> stored;
    {
        auto lock = db.lock();
        if (!lock) return lock_error(lock.error());
        auto listed = list_mappings(lock->conn());
        if (!listed) return listed.error();
        stored = std::move(*listed);
    }
    TriggersEditorApp app(db);
    app.rows.reserve(stored.size());
    // Row keys continue from app.next_row_key, so they stay unique among this app's rows.
    for (const auto& m : stored) app.rows.push_back(editor_row(db, m, app.next_row_key++));
    sort_editor_rows(app.rows);
    apply_pin_gate(app, read_pin_gate());
    return app;
}

void open_add_form(TriggersEditorApp& app) {
    // The add form cannot open while a row is being edited.
    if (!app.editing_row) app.add_form_open = true;
}

void close_add_form(TriggersEditorApp& app) {
    app.add_form_open = false;
    app.new_is_sensitive = false;
    app.new_trigger.clear();
    app.new_replacement.clear();
}

void start_edit(TriggersEditorApp& app, std::uint64_t row) {
    // Opening an edit from the list is refused while either form is open; move_edit_to switches
    // rows without that check.
    if (!app.editing_row && !app.add_form_open) move_edit_to(app, row);
}

// Refills the edit fields from the row's current values, dropping unsaved text of a previous edit.
// A key that no longer exists changes nothing.
void move_edit_to(TriggersEditorApp& app, std::uint64_t row) {
    const EditorRow* found = find_row(app, row);
    if (!found) return;
    app.editing_row = row;
    app.edit_trigger = found->trigger;
    app.edit_replacement = found->replacement;
    app.edit_is_sensitive = found->is_sensitive;
}

// Fixed order: adds, edit openings, edit saves, one sort if any save happened, then deletions.
// Deletions come last, so a row saved and deleted in the same batch is still removed.
void carry_out_requests(TriggersEditorApp& app, EditorRequests requests) {
    for (const auto& add : requests.adds) carry_out_add(app, add);
    for (auto row : requests.edit_openings) move_edit_to(app, row);
    for (auto& save : requests.edit_saves) carry_out_edit_save(app, save);
    if (!requests.edit_saves.empty()) sort_editor_rows(app.rows);
    for (auto row : requests.deletions) {
        // An edit form closes with its row rather than passing to a neighbour.
        if (app.editing_row == row) app.editing_row.reset();
        std::erase_if(app.rows, [row](const EditorRow& r) { return r.key == row; });
    }
}

// A failed write returns false and sets no closing flag, so the editor stays open with its rows.
// Example: with one sensitive row and the reminder never shown, the reminder comes first and
// closing waits for it.
bool save_editor(TriggersEditorApp& app) {
    if (auto replaced = replace_all_mappings(app.database, app.rows); !replaced) {
        err_line(fmt::format("Failed to save to database: {}", replaced.error().full()));
        return false;
    }
    if (app.rows.empty()) {
        // Tells the cloud sync that the user emptied the list (rather than a new, empty store).
        auto db = database_handle();
        if (auto lock = db.lock()) (void)set_setting(lock->conn(), "user_cleared_triggers", "true");
    }
    reload_trigger_lookup();
    // The cloud sync's pending changes are flushed here once the cloud sync exists.
    bool sensitive = std::any_of(app.rows.begin(), app.rows.end(), [](const EditorRow& r) { return r.is_sensitive; });
    if (sensitive && !is_export_reminder_shown()) {
        app.export_reminder_pending = true;
        app.close_after_reminder = true;
    } else {
        app.close_requested = true;
    }
    return true;
}

// Nothing is written and the in-memory rows go with the window; adds already stored by store_add
// stay.
void cancel_editor(TriggersEditorApp& app) {
    // For a signed-in user the cloud restore (and after it a rebuild of the trigger lookup) runs
    // here once the cloud sync exists.
    app.close_requested = true;
}

// A failed lock or read counts as not shown, so the reminder can appear again.
bool is_export_reminder_shown() {
    auto db = database_handle();
    auto lock = db.lock();
    if (!lock) return false;
    auto value = get_setting(lock->conn(), kReminderKey);
    return value && *value == std::optional<std::string>("true");
}

void mark_export_reminder_shown() {
    auto db = database_handle();
    auto lock = db.lock();
    if (!lock) return;
    if (auto stored = set_setting(lock->conn(), kReminderKey, "true"); !stored)
        err_line(fmt::format("Failed to mark export reminder as shown: {}", stored.error().full()));
}

// Closing follows only when the reminder was raised by a save.
void acknowledge_export_reminder(TriggersEditorApp& app) {
    mark_export_reminder_shown();
    app.export_reminder_pending = false;
    if (app.close_after_reminder) app.close_requested = true;
}

// Validation order is length, then match, then storing the PIN; only success lifts the setup gate.
void submit_pin_setup(TriggersEditorApp& app, bool by_enter) {
    const bool long_enough = pin_length_ok(app.setup_pin);
    const bool same = app.setup_pin == app.setup_pin_confirm;
    if (!by_enter && !(long_enough && same)) return;  // only Enter explains a refusal
    if (!long_enough) {
        app.setup_pin_error = kPinTooShort;
    } else if (!same) {
        app.setup_pin_error = "PINs do not match";
    } else if (auto saved = save_pin(app.setup_pin); !saved) {
        app.setup_pin_error = fmt::format("Failed to set up PIN: {}", saved.error().message());
    } else {
        app.needs_pin_setup = false;
        app.setup_pin_error.reset();
    }
}

void submit_pin_verification(TriggersEditorApp& app, bool by_enter) {
    if (app.entered_pin.empty()) {
        if (by_enter) app.entered_pin_error = "Please enter a PIN";
        return;
    }
    // When the gate could not be read at load, it is read again before any PIN check. If it is
    // still unknown, the new error message stays.
    if (app.pin_state_unknown) {
        apply_pin_gate(app, read_pin_gate());
        if (app.pin_state_unknown) return;
        app.entered_pin_error.reset();
        if (!app.needs_pin_verification) return;  // no sensitive mapping, or no PIN to check yet
    }
    auto matched = verify_pin(app.entered_pin);
    if (!matched) {
        app.entered_pin_error = fmt::format("Error verifying PIN: {}", matched.error().message());
    } else if (!*matched) {
        app.entered_pin_error = "Invalid PIN";
    } else {
        app.needs_pin_verification = false;
        app.entered_pin_error.reset();
    }
}

gui::WindowOptions triggers_window_options() {
    gui::WindowOptions options;
    options.title = "Triggers";
    options.kind = std::string(window_kind_name(WindowKind::TriggersEditor));
    options.inner_size = kTriggersWindowSize;
    options.position = gui::near_notification_area(kTriggersWindowSize, gui::primary_screen_size());
    options.resizable = true;
    options.icon = load_window_icon();
    options.on_create = [](gui::Context& context) { install_fonts(context); };
    return options;
}

// The state is copied into a shared_ptr owned by the frame callback, so the caller's
// TriggersEditorApp never changes. The window is marked closed only when this run registered it,
// whether or not the run succeeded.
Result<void> run_triggers_window(const TriggersEditorApp& state) {
    // The tray registers the kind itself before it calls; then this run registers nothing.
    std::optional<WindowId> id = try_open_window(WindowKind::TriggersEditor);
    auto app = std::make_shared<TriggersEditorApp>(state);
    auto ran = gui::run_window(triggers_window_options(), [app](gui::Frame& frame) { triggers_editor_update(frame, *app); });
    if (id) mark_window_closed(*id);
    if (!ran) return make_error("Failed to run triggers editor application: {}", ran.error().message());
    return ok_result();
}

}  // namespace qm
