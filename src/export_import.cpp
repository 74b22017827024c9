/*
 * Runs the tray's export and import commands on the main thread. Both go through
 * as_config_operation, whose ConfigOperationInProgress window entry lets only one run at a time.
 * Export shows the sensitive-data notice, checks the config and asks for a path. It then writes
 * the JSON built from the stored mappings. Import asks for a file, reads and checks it, and counts
 * the existing mappings under the database lock. It releases the lock while the import window asks
 * how to import. It then locks again to clear and import in one transaction, or to merge entry by
 * entry with savepoints, and finally reloads the trigger lookup.
 */
#include "export_import.h"
#include "export_import_steps.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "config.h"
#include "export_file.h"
#include "hook.h"
#include "logging.h"
#include "platform/platform.h"
#include "support/utf.h"
#include "toast.h"
#include "tray.h"
#include "window_registry.h"

namespace qm {

namespace {

constexpr const char* kBusy = "Export or import is already in progress. Please close that dialog first.";
constexpr const char* kSensitiveNotice =
    "Sensitive triggers remain encrypted in the export and can only be imported to the same Orvex account.";
constexpr const char* kParseError = "Failed to parse import JSON: expected object with 'mappings' array";

// The dialog offers a single filter, "JSON files" with the extension json.
platform::FileDialogRequest json_dialog(const char* title, std::string proposed_name = {}) {
    return {title, {{"JSON files", "json"}}, std::move(proposed_name)};
}

// The chosen path, or none when the user cancelled (or the dialog could not be shown).
std::optional<std::string> ask_for_file(platform::FileDialogKind kind, const platform::FileDialogRequest& request) {
    // A dialog that fails to show is printed to stderr and then treated like a cancel.
    auto answer = platform::dialogs().file_dialog(kind, request);
    if (!answer) {
        fmt::print(stderr, "Failed to show the file dialog: {}\n", answer.error().full());
        return std::nullopt;
    }
    return *answer;
}

// Runs a command between taking and releasing the ConfigOperationInProgress entry.
void as_config_operation(const std::function<void()>& command) {
    // try_open_window gives none when the entry is already open, which is how a second command is
    // turned away.
    auto id = try_open_window(WindowKind::ConfigOperationInProgress);
    if (!id) {
        show_toast(kBusy, false);
        return;
    }
    command();
    // The entry is released and the menu rebuilt after the command returns, whatever the outcome.
    mark_window_closed(*id);
    request_menu_rebuild();
}

// ---- Export ----

Result<std::vector<StoredMapping>> list_stored() {
    // The lock is held until return, so the mappings are listed while the database is locked.
    auto db = database_handle();
    auto lock = db.lock();
    if (!lock) return lock_error(lock.error());
    return list_mappings(lock->conn());
}

// False when the store cannot be locked.
bool notify_if_sensitive() {
    bool sensitive = false;
    {
        auto db = database_handle();
        auto lock = db.lock();
        if (!lock) return false;
        auto mappings = list_mappings(lock->conn());
        sensitive = mappings && std::any_of(mappings->begin(), mappings->end(), [](const auto& m) { return m.is_sensitive; });
    }
    // Directly, so it is on screen before the save dialog blocks the main thread.
    if (sensitive) show_toast_now(kToastTitle, kSensitiveNotice, false, std::nullopt);
    return true;
}

Result<void> write_export(const std::string& path) {
    auto mappings = list_stored();
    if (!mappings) return mappings.error();
    auto text = write_export_file(build_export_file(*mappings, clock().wall_now()));
    if (!text) return text.error().wrap("Failed to serialize export file");
    // trunc replaces an existing file, and binary writes the text byte for byte. The stream state
    // stays failed once set, so a single check after close covers open, write and flush.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text->data(), static_cast<std::streamsize>(text->size()));
    out.close();
    if (!out) return Error("Failed to write export file");
    return ok_result();
}

void export_steps() {
    // A store that cannot be locked ends the export without a toast.
    if (!notify_if_sensitive()) return;
    if (!load_or_migrate_config()) {
        show_toast("Failed to load current config", true);
        return;
    }
    auto path = ask_for_file(platform::FileDialogKind::Save,
                             json_dialog("Export Triggers", proposed_export_file_name(clock().wall_now())));
    if (!path) return;
    log_diagnostic("[EXPORT] Exporting triggers to: {}", *path);
    if (auto written = write_export(*path); !written) {
        log_diagnostic("[EXPORT] Export failed: {} - path: {}", written.error().full(), *path);
        fmt::print(stderr, "Failed to export triggers: {}\n", written.error().full());
        show_toast(fmt::format("Failed to export triggers: {}", written.error().message()), true);
        return;
    }
    // The store is listed again only for the log line; a failed listing logs 0.
    auto count = list_stored();
    log_diagnostic("[EXPORT] Export completed successfully: {} mapping(s) to {}", count ? count->size() : 0, *path);
    show_toast(fmt::format("Triggers exported to: {}", *path), false);
}

}  // namespace

void run_export_triggers() { as_config_operation(export_steps); }

namespace {

// ---- Import: the store steps, under the caller's database lock ----

struct ClearAndImportFailure {
    // Chooses which message the caller shows: "clear existing triggers" or "import triggers".
    bool clearing = false;  // the clear failed, not an entry
    Error error;
};

// Clearing and inserting in one transaction: on a failure the store is left as it was.
std::optional<ClearAndImportFailure> clear_and_import(Connection& conn, const std::vector<ExportMappingEntry>& entries) {
    auto tx = sql::Transaction::begin(conn);
    if (!tx) return ClearAndImportFailure{true, tx.error().wrap("Failed to delete all mappings")};
    // All rows are deleted before any entry is inserted.
    if (auto cleared = conn.execute("DELETE FROM mappings"); !cleared)
        return ClearAndImportFailure{true, cleared.error().wrap("Failed to delete all mappings")};
    if (auto inserted = insert_imported_mappings(conn, entries); !inserted)
        return ClearAndImportFailure{false, inserted.error()};
    if (auto committed = tx->commit(); !committed)
        return ClearAndImportFailure{false, committed.error().wrap("Failed to commit the import")};
    return std::nullopt;
}

Result<void> delete_by_trigger(Connection& conn, const std::string& trigger) {
    auto stmt = conn.prepare_cached("DELETE FROM mappings WHERE trigger = ?");
    if (!stmt) return stmt.error().wrap("Failed to delete mapping by trigger");
    if (auto bound = (*stmt)->bind(1, trigger); !bound) return bound.error().wrap("Failed to delete mapping by trigger");
    if (auto done = (*stmt)->execute(); !done) return done.error().wrap("Failed to delete mapping by trigger");
    return ok_result();
}

// Replaces the stored mapping inside a savepoint, so a failed insert leaves the old one.
bool replace_entry(Connection& conn, const ExportMappingEntry& entry) {
    // If the savepoint cannot be made, the entry counts as failed with nothing changed.
    if (!conn.execute("SAVEPOINT import_entry")) return false;
    // The insert runs only when the delete succeeded.
    bool stored = delete_by_trigger(conn, entry.trigger) && insert_imported_mappings(conn, {entry});
    if (!stored) (void)conn.execute("ROLLBACK TO import_entry");
    (void)conn.execute("RELEASE import_entry");
    return stored;
}

struct MergeCounts {
    std::size_t imported = 0;
    std::size_t failed = 0;  // existence check, deletion or insert failed; skipped duplicates are not counted
};

// Each entry alone; a replaced mapping comes back when the new one cannot be stored.
MergeCounts merge_import(Connection& conn, const std::vector<ExportMappingEntry>& entries, DuplicateHandling duplicates) {
    MergeCounts counts;
    for (const auto& entry : entries) {
        // A failed existence check makes stored false below, so the entry counts as failed.
        auto exists = mapping_exists(conn, entry.trigger);
        // Duplicates are skipped only under Skip; otherwise the existing mapping is replaced. For
        // example, with three entries, one skipped duplicate and one failed insert, the counts are
        // imported 1 and failed 1.
        if (exists && *exists && duplicates == DuplicateHandling::Skip) continue;
        bool stored = exists && (*exists ? replace_entry(conn, entry) : insert_imported_mappings(conn, {entry}).ok());
        ++(stored ? counts.imported : counts.failed);
    }
    return counts;
}

Result<ExportFile> read_import_file(const std::string& path) {
    auto text = read_text_file(path);
    if (!text) return text.error().wrap("Failed to read import file");
    // Text that is not UTF-8 is refused before parsing, with the same message as a read failure.
    if (!is_valid_utf8(*text)) return Error("Failed to read import file");
    auto file = read_export_file(*text);
    // Parse errors are wrapped under the fixed kParseError text.
    if (!file) return file.error().wrap(kParseError);
    return file;
}

std::size_t existing_count(Connection& conn) {
    auto mappings = list_mappings(conn);
    // A failed listing counts as 0; the value only feeds the log and the import window.
    return mappings ? mappings->size() : 0;
}

// The store steps under one hold of the lock; the number stored and failed, or none on a failure
// already reported.
std::optional<MergeCounts> import_into_store(const std::string& path, const ExportFile& file, const ImportOutcome& choice) {
    auto db = database_handle();
    auto lock = db.lock();
    if (!lock) {
        fmt::print(stderr, "Failed to acquire database lock: {}\n", lock.error().message());
        show_toast(fmt::format("Failed to access database: {}", lock.error().message()), true);
        return std::nullopt;
    }
    // Merge goes entry by entry; any other mode clears the store and imports inside one
    // transaction.
    if (choice.mode == ImportMode::Merge) {
        MergeCounts counts = merge_import(lock->conn(), file.mappings, choice.duplicate_handling);
        log_diagnostic("[IMPORT] Import completed successfully: {} trigger(s) from {} (mode: Merge, duplicate_strategy: {})",
                       counts.imported, path, duplicate_handling_name(choice.duplicate_handling));
        return counts;
    }
    if (auto failure = clear_and_import(lock->conn(), file.mappings)) {
        const Error& e = failure->error;
        if (failure->clearing) {
            log_diagnostic("[IMPORT] Clear failed: {} - path: {}", e.full(), path);
            fmt::print(stderr, "Failed to clear mappings: {}\n", e.full());
            show_toast(fmt::format("Failed to clear existing triggers: {}", e.message()), true);
        } else {
            log_diagnostic("[IMPORT] Import failed (clear-and-import): {} - path: {}", e.full(), path);
            fmt::print(stderr, "Failed to import mappings: {}\n", e.full());
            show_toast(fmt::format("Failed to import triggers: {}", e.message()), true);
        }
        return std::nullopt;
    }
    log_diagnostic("[IMPORT] Import completed successfully: {} trigger(s) from {} (mode: ClearAndImport)",
                   file.mappings.size(), path);
    // On success, clear-and-import counts every entry in the file as imported.
    return MergeCounts{file.mappings.size(), 0};
}

void perform_import(const std::string& path, const ExportFile& file, const ImportOutcome& choice, std::size_t existing) {
    log_diagnostic("[IMPORT] User confirmed: mode={}, duplicate_strategy={}, file_count={}, existing_count={}",
                   import_mode_name(choice.mode), duplicate_handling_name(choice.duplicate_handling), file.mappings.size(),
                   existing);
    auto counts = import_into_store(path, file, choice);
    if (!counts) return;
    // The trigger lookup is reloaded only after the store steps succeed.
    reload_trigger_lookup();
    // The cloud sync's background run is asked for here once sync exists.
    std::string message = fmt::format("Imported {} trigger(s) from: {}", counts->imported, path);
    // The failed count is added only when it is nonzero. For example: "Imported 3 trigger(s) from:
    // <path> (1 failed)".
    if (counts->failed > 0) message += fmt::format(" ({} failed)", counts->failed);
    show_toast(message, false);
}

// Opens the window and gives the user's choice (Pending when it could not run or was closed).
ImportOutcome ask_how_to_import(const ImportWindowRunner& run_window, std::size_t file_count, std::size_t existing) {
    auto state = make_import_dialog_state(file_count, existing);
    // register_window is used rather than try_open_window, since the config-operation entry
    // already keeps other commands out.
    WindowId id = register_window(WindowKind::ImportDialog);
    (void)run_window(state);
    mark_window_closed(id);
    auto held = state->lock();
    return held ? (*held)->outcome : ImportOutcome{};
}

void import_steps(const ImportWindowRunner& run_window) {
    auto path = ask_for_file(platform::FileDialogKind::Open, json_dialog("Import Triggers"));
    if (!path) return;
    log_diagnostic("[IMPORT] Import started from file: {}", *path);
    auto file = read_import_file(*path);
    if (!file) {
        log_diagnostic("[IMPORT] Parse/read failed: {} - path: {}", file.error().full(), *path);
        fmt::print(stderr, "Failed to import triggers: {}\n", file.error().message());
        show_toast(fmt::format("Failed to read triggers file: {}", file.error().message()), true);
        return;
    }
    // An empty file stops here, before the database is touched or the window is shown.
    if (file->mappings.empty()) {
        log_diagnostic("[IMPORT] No triggers in file, aborted - path: {}", *path);
        show_toast("No triggers found in file", true);
        return;
    }
    std::size_t existing = 0;
    {
        auto db = database_handle();
        auto lock = db.lock();
        if (!lock) {
            show_toast("Failed to access database", true);
            return;
        }
        existing = existing_count(lock->conn());
    }
    ImportOutcome choice = ask_how_to_import(run_window, file->mappings.size(), existing);
    // A window that never gave a choice ends the import silently; only an explicit cancel is
    // logged.
    if (choice.kind == ImportOutcome::Kind::Pending) return;
    if (choice.kind == ImportOutcome::Kind::Cancelled) {
        log_diagnostic("[IMPORT] User cancelled import dialog - path: {}", *path);
        return;
    }
    perform_import(*path, *file, choice, existing);
}

}  // namespace

void run_import_triggers_with(const ImportWindowRunner& run_window) {
    // The lambda captures by reference, which works because the command runs before this call
    // returns.
    as_config_operation([&] { import_steps(run_window); });
}

void run_import_triggers() { run_import_triggers_with(run_import_dialog); }

}  // namespace qm
