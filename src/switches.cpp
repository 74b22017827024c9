/*
 * Runs the program's command-line switches. run_command_line_switch looks up the argument in a
 * fixed table that pairs each name with a handler; each handler returns an outcome saying whether
 * the program ends or goes on to start normally. The backup switches write either a SQLite copy of
 * the database or a JSON file holding decrypted replacements, owner-readable only. Both are
 * written beside the chosen file under a ".partial" name and renamed into place, and neither may
 * target the live database. Restore validates a JSON backup before replacing the stored mappings
 * and settings. Reports go to standard output, mirrored by "SUCCESS:" or "ERROR:" lines on
 * standard error.
 */
#include "switches.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "about_window.h"
#include "triggers_editor.h"
#include "autostart.h"
#include "config.h"
#include "database.h"
#include "logging.h"
#include "pin_reset_windows.h"
#include "pin_windows.h"
#include "platform/platform.h"
#include "single_instance.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// Limits for a restored file; the two lengths are counted in code points, as code_points does.
constexpr std::size_t kMaxRestoredMappings = 1000;
constexpr std::size_t kMaxTriggerLength = 100;
constexpr std::size_t kMaxReplacementLength = 1000;

constexpr SwitchOutcome kEnd = SwitchOutcome::EndProgram;

// --- Reports -------------------------------------------------------------------------------

// Standard output is flushed at once, so it keeps its place before the lines on standard error.
void write_out(std::string_view text) {
    // The length is given explicitly, so the view needs no terminating NUL.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}
void out_line(std::string_view text) { write_out(fmt::format("{}\n", text)); }
// Standard error is never fully buffered, so these lines appear at once.
void err_line(std::string_view text) { fmt::print(stderr, "{}\n", text); }

void success_report(std::string_view text) {
    out_line(text);
    err_line(fmt::format("SUCCESS: {}", text));
}

// "ERROR: {outer}: {cause}" on standard error; the switch then fails with that text.
Error error_report(std::string_view outer, const Error& cause) {
    err_line(fmt::format("ERROR: {}: {}", outer, cause.message()));
    // The same outer text is added to the returned error, so the caller and standard error tell
    // the same story.
    return cause.wrap(std::string(outer));
}

// Turns an errno value into the text of the generic category.
std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// --- Files the backups write ---------------------------------------------------------------

// A backup is written beside its target under this name and moved into place when complete, so a
// failed backup never leaves a half-written file under the chosen name.
fs::path partial_path(const fs::path& target) {
    // "backup.db" becomes "backup.db.partial" in the same folder.
    fs::path partial = target;
    partial += ".partial";
    return partial;
}

Result<void> move_into_place(const fs::path& partial, const fs::path& target) {
    std::error_code ec;
    // The partial file sits in the target's own folder, so the rename stays within one file system
    // and replaces any existing target.
    fs::rename(partial, target, ec);
    if (!ec) return ok_result();
    std::error_code ignored;
    // On a failed rename the partial is removed; the rename's error is the one reported.
    fs::remove(partial, ignored);
    return Error(ec.message());
}

// Moving a backup over the live database would replace the store under the running connection.
Result<void> refuse_live_database(const fs::path& target) {
    auto live = database_path();
    std::error_code ec;
    // If the live path is unknown, or equivalent fails (for example because the target does not
    // exist yet), the target is allowed; a file that does not exist cannot be the live database.
    if (live && fs::equivalent(*live, target, ec)) return Error("The chosen file is the live database itself");
    return ok_result();
}

Result<void> backup_database(Connection& conn, const fs::path& target) {
    if (auto refused = refuse_live_database(target); !refused) return refused;
    fs::path partial = partial_path(target);
    std::error_code ec;
    // A partial left by an earlier failed run is removed so the copy starts from no file.
    fs::remove(partial, ec);
    if (auto copied = conn.backup_to(partial); !copied) {
        // A failed copy removes whatever it wrote under the partial name.
        fs::remove(partial, ec);
        return copied;
    }
    return move_into_place(partial, target);
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        // A write interrupted by a signal is retried; a zero-byte write counts as failure so the
        // loop cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A short write drops what was written and writes the rest.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Writes a file only its owner can read (mode 0600, also when it replaces a wider one).
Result<void> write_private_file(const fs::path& target, std::string_view text) {
    if (auto refused = refuse_live_database(target); !refused) return refused;
    fs::path partial = partial_path(target);
    std::error_code ec;
    fs::remove(partial, ec);
    // O_EXCL fails if the partial reappeared after the removal above, so an existing file is never
    // written through.
    int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return Error(errno_text(errno));
    // The open mode is narrowed by the umask, so fchmod sets exactly 0600; fsync puts the data on
    // disk before the rename makes it visible.
    bool written = ::fchmod(fd, 0600) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
    // errno is taken right after the first failing step, before close can change it.
    int failure = errno;
    // A close failure is reported only when every earlier step succeeded, so the first cause is
    // the one shown.
    if (::close(fd) != 0 && written) {
        written = false;
        failure = errno;
    }
    if (!written) {
        fs::remove(partial, ec);
        return Error(errno_text(failure));
    }
    return move_into_place(partial, target);
}

// --- Backups -------------------------------------------------------------------------------

Result<Config> load_current_config() {
    auto config = load_or_migrate_config();
    if (!config) {
        err_line("ERROR: Failed to load current config");
        return config.error().wrap("Failed to load current config");
    }
    return config;
}

Result<std::optional<std::string>> ask_for_file(platform::FileDialogKind kind, std::string title,
                                                platform::FileFilter filter, std::string proposed_name = {}) {
    // The result holds no path when the user cancels the dialog.
    return platform::dialogs().file_dialog(kind, {std::move(title), {std::move(filter)}, std::move(proposed_name)});
}

// The copy goes through SQLite's backup API while the database lock is held, so it is a
// consistent snapshot with the write-ahead log folded in.
Result<void> copy_encrypted_database(const fs::path& target) {
    Database db = database_handle();
    auto lock = db.lock();
    // Failing to take the lock is only a warning; the copy continues without it.
    if (!lock)
        err_line(fmt::format("Warning: Failed to acquire database lock during migration: {}", lock.error().message()));
    auto source = database_path();
    if (!source) return source.error().wrap("Failed to copy encrypted database");
    // With the lock held, the copy runs on the handle's own connection.
    if (lock) return backup_database(lock->conn(), target).context("Failed to copy encrypted database");
    // Without the handle's lock its connection is out of reach; a connection of our own reads the file.
    auto own = sql::Connection::open(*source);
    if (!own) return own.error().wrap("Failed to copy encrypted database");
    (void)(*own)->set_busy_timeout(5000);
    return backup_database(**own, target).context("Failed to copy encrypted database");
}

Result<SwitchOutcome> backup_encrypted() {
    auto config = load_current_config();
    if (!config) return config.error();
    auto chosen = ask_for_file(platform::FileDialogKind::Save, "Save Encrypted Config Backup",
                               {"Database files", "db"}, "config_backup.db");
    if (!chosen) return error_report("Failed to backup encrypted config", chosen.error());
    // Cancelling ends the program normally, not with an error.
    if (!*chosen) {
        err_line("Encrypted backup cancelled - no file selected");
        return kEnd;
    }
    if (auto copied = copy_encrypted_database(**chosen); !copied)
        return error_report("Failed to backup encrypted config", copied.error());
    success_report(fmt::format("Encrypted config backed up successfully to: {}", **chosen));
    return kEnd;
}

// A configuration holding clear replacements, wiped from memory when the backup is done with it.
struct ClearConfig {
    Config config;
    ClearConfig() = default;
    ClearConfig(const ClearConfig&) = delete;
    ClearConfig& operator=(const ClearConfig&) = delete;
    ~ClearConfig() {
        // Replacements are wiped on every exit path, including early returns after a failed read
        // or serialisation.
        for (auto& m : config.mappings) secure_zero(m.replacement);
    }
};

Result<void> read_clear_mappings(std::vector<Mapping>& out) {
    Database db = database_handle();
    auto lock = db.lock();
    // The lock is held while every mapping is read, so the list is read in a single pass.
    if (!lock) return lock_error(lock.error());
    Connection& conn = lock->conn();
    auto stored = list_mappings(conn);
    if (!stored) return stored.error();
    out.reserve(stored->size());
    for (const auto& m : *stored) {
        if (!m.is_sensitive) {
            // A non-sensitive mapping with no stored plaintext is written with an empty
            // replacement.
            out.push_back({m.trigger, m.replacement_plaintext.value_or(""), false});
            continue;
        }
        auto text = mapping_replacement_text(conn, m);
        if (!text) return text.error();
        // Sensitive replacements are decrypted through the connection while the lock is still
        // held.
        out.push_back({m.trigger, text->str(), true});
    }
    return ok_result();
}

Result<void> write_plaintext_backup(const Config& loaded, const fs::path& target) {
    ClearConfig clear;
    // Settings come from the loaded config; the mappings start empty and are filled from the
    // database.
    clear.config = Config{loaded.version, {}, loaded.enabled, loaded.show_popup};
    if (auto read = read_clear_mappings(clear.config.mappings); !read) return read;
    SecretString json;
    try {
        // config_to_json can throw, so serialisation is guarded and a throw becomes an error.
        json = SecretString(config_to_json(clear.config));
    } catch (const std::exception& e) {
        return Error(e.what()).wrap("Failed to serialize config for export");
    }
    // The JSON stays in a SecretString until the write is done.
    return write_private_file(target, json.str()).context("Failed to write export file");
}

Result<SwitchOutcome> backup_plaintext() {
    auto config = load_current_config();
    if (!config) return config.error();
    auto chosen = ask_for_file(platform::FileDialogKind::Save,
                               "Save Plaintext Config Backup (\xE2\x9A\xA0\xEF\xB8\x8F exposes sensitive data)",
                               {"JSON files", "json"}, "config_backup.json");
    if (!chosen) return error_report("Failed to backup plaintext config", chosen.error());
    if (!*chosen) {
        err_line("Plaintext backup cancelled - no file selected");
        return kEnd;
    }
    if (auto written = write_plaintext_backup(*config, **chosen); !written)
        return error_report("Failed to backup plaintext config", written.error());
    success_report(fmt::format("Plaintext config backed up successfully to: {}", **chosen));
    return kEnd;
}

// --- Restore -------------------------------------------------------------------------------

std::size_t code_points(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// position is the mapping's zero-based index in the file.
Result<void> validate_mapping(const Mapping& m, std::size_t position) {
    if (m.trigger.empty()) return make_error("Mapping {}: trigger cannot be empty", position);
    if (auto n = code_points(m.trigger); n > kMaxTriggerLength)
        return make_error("Mapping {}: trigger too long: {} chars (max: {})", position, n, kMaxTriggerLength);
    if (auto n = code_points(m.replacement); n > kMaxReplacementLength)
        return make_error("Mapping {}: replacement too long: {} chars (max: {})", position, n, kMaxReplacementLength);
    return ok_result();
}

// Stops at the first failure, in file order; a duplicate names the first other position.
Result<void> validate_restore(const std::vector<Mapping>& mappings) {
    if (mappings.size() > kMaxRestoredMappings)
        return make_error("Too many mappings: {} (max: {})", mappings.size(), kMaxRestoredMappings);
    std::unordered_map<std::string_view, std::vector<std::size_t>> positions;
    // The keys are views into the mappings, which outlive the map.
    for (std::size_t i = 0; i < mappings.size(); ++i) positions[mappings[i].trigger].push_back(i);
    for (std::size_t i = 0; i < mappings.size(); ++i) {
        // Each mapping's own checks come before its duplicate check, so an empty trigger is
        // reported before a repeat.
        if (auto valid = validate_mapping(mappings[i], i); !valid) return valid;
        for (std::size_t other : positions[mappings[i].trigger]) {
            // For the triggers "a", "b", "a", index 0 already finds index 2, and the error names
            // mappings 0 and 2.
            if (other != i)
                return make_error("Duplicate trigger '{}' found in mappings {} and {}", mappings[i].trigger, i, other);
        }
    }
    return ok_result();
}

// Replaces the stored mappings with the file's, then writes its settings; the count restored.
Result<std::size_t> restore_from(const fs::path& path) {
    auto text = read_text_file(path);
    if (!text) return text.error().wrap("Failed to read restore file");
    auto config = parse_legacy_config(*text);
    if (!config) return config.error().wrap("Failed to parse restore JSON");
    // Nothing is written unless the whole file passes validation.
    if (auto valid = validate_restore(config->mappings); !valid) return valid.error();
    std::vector<EditorRow> rows;
    rows.reserve(config->mappings.size());
    for (const auto& m : config->mappings) rows.push_back({std::nullopt, m.trigger, m.replacement, m.is_sensitive, 0});
    Database db = database_handle();
    // The file's mappings replace every stored mapping, not only those with the same trigger.
    if (auto replaced = replace_all_mappings(db, rows); !replaced) return replaced.error();
    if (auto saved = save_config_settings(*config); !saved) return saved.error();
    // The count reported is the number of mappings in the file.
    return config->mappings.size();
}

Result<SwitchOutcome> restore_config() {
    auto chosen = ask_for_file(platform::FileDialogKind::Open, "Restore Config from Backup", {"JSON files", "json"});
    if (!chosen) return error_report("Failed to restore config", chosen.error());
    if (!*chosen) {
        err_line("Restore cancelled - no file selected");
        return kEnd;
    }
    auto restored = restore_from(**chosen);
    if (!restored) return error_report("Failed to restore config", restored.error());
    success_report(fmt::format("Config restored successfully from: {}\nLoaded {} mappings", **chosen, *restored));
    return kEnd;
}

// --- Store switches ------------------------------------------------------------------------

struct ClearTexts {
    std::string_view before;
    std::string_view after_mappings;
    std::string_view after_flag;
    std::string_view after_commit;
};

// Each switch using clear_mappings prints its own texts between the same steps.
constexpr ClearTexts kClearDatabaseTexts{
    "Before clear:\n", "", "\nDeleted all mappings and reset sample triggers flag in transaction\n",
    "\nAfter clear:\n\nDatabase cleared successfully. You can now re-add your triggers through the triggers editor.\n"};
constexpr ClearTexts kTestEmptySaveTexts{
    "Before test:\n", "Cleared all mappings from database\n", "Cleared sample triggers flag - database will stay empty\n",
    "\nAfter test:\n\nTest completed - database should stay empty on next startup\n"};

// Both deletions in one transaction: either both happen or neither.
Result<SwitchOutcome> clear_mappings(const ClearTexts& texts) {
    Database db = database_handle();
    auto lock = db.lock();
    // The lock is held for the whole transaction.
    if (!lock) return lock_error(lock.error());
    Connection& conn = lock->conn();
    write_out(texts.before);
    // If any later step fails, returning destroys the transaction and rolls back both deletions.
    auto tx = sql::Transaction::begin(conn);
    if (!tx) return tx.error();
    if (auto r = conn.execute("DELETE FROM mappings"); !r) return r.error();
    write_out(texts.after_mappings);
    // Removing this flag is what both sets of texts describe as resetting the sample triggers.
    if (auto r = conn.execute("DELETE FROM settings WHERE key = 'sample_triggers_initialized'"); !r) return r.error();
    write_out(texts.after_flag);
    // If the commit fails, the transaction's destructor still rolls back.
    if (auto r = tx->commit(); !r) return r.error();
    write_out(texts.after_commit);
    return kEnd;
}

Result<SwitchOutcome> reset_first_run() {
    Database db = database_handle();
    auto lock = db.lock();
    if (!lock) {
        err_line("Failed to access database");
        return lock.error().wrap("Failed to access database");
    }
    // Deleting the flag row makes the program treat the notification as not yet shown.
    if (auto r = lock->conn().execute("DELETE FROM settings WHERE key = 'first_run_notification_shown'"); !r) {
        std::string text = fmt::format("Failed to reset first run flag: {}", r.error().message());
        err_line(text);
        return Error(std::move(text));
    }
    out_line("First run notification flag reset. The notification will show on next launch.");
    err_line("SUCCESS: First run notification will be shown on next launch");
    return kEnd;
}

// --- The others ----------------------------------------------------------------------------

Result<SwitchOutcome> debug_switch() {
    // Logging is switched on before the log path is looked up, so the path reported is the one now
    // in use.
    enable_debug_logging();
    auto path = debug_log_path();
    err_line(fmt::format("Debug file logging enabled. Log file: {}",
                         path ? path->string() : std::string("unavailable (no configuration folder)")));
    // The program goes on to start normally, with debug logging on.
    return SwitchOutcome::ContinueStart;
}

Result<SwitchOutcome> benchmark() {
    out_line("=== Trigger Lookup Performance Benchmark ===");
    out_line("Benchmark temporarily disabled during database migration");
    return kEnd;
}

Result<SwitchOutcome> show_database() {
    out_line("Debug commands are only available in debug builds");
    return kEnd;
}

Result<SwitchOutcome> add_startup() {
    // A failed shortcut creation is reported on standard error and returned as an error.
    if (auto made = create_startup_shortcut(); !made) return error_report("Failed to add Quillmate to startup", made.error());
    out_line("Quillmate added to Windows startup successfully");
    err_line("SUCCESS: Quillmate will now start with Windows");
    return kEnd;
}

Result<SwitchOutcome> remove_startup() {
    if (auto removed = remove_startup_shortcut(); !removed)
        return error_report("Failed to remove Quillmate from startup", removed.error());
    out_line("Quillmate removed from Windows startup successfully");
    err_line("SUCCESS: Quillmate will no longer start with Windows");
    return kEnd;
}

Result<SwitchOutcome> about() {
    if (auto shown = show_about_window(); !shown) {
        // The failure is printed and returned unwrapped.
        err_line(fmt::format("Failed to show about window: {}", shown.error().message()));
        return shown.error();
    }
    out_line("About window closed successfully");
    return kEnd;
}

// A switch that runs one window: its failure ends the program, a closed window ends it well.
Result<SwitchOutcome> window_switch(Result<void> ran) {
    // The window has already run by the time this is called; only its result is examined.
    if (!ran) return ran.error();
    return kEnd;
}

struct Switch {
    std::string_view name;
    // std::function holds both plain functions and the lambdas that fix arguments.
    std::function<Result<SwitchOutcome>()> run;
};

const std::vector<Switch>& switches() {
    // The table is allocated once and never freed, so it stays usable during static destruction.
    static const auto* table = new std::vector<Switch>{
        {"--debug", debug_switch},
        {"--benchmark", benchmark},
        {"--pin-setup", [] { return window_switch(run_pin_setup_dialog()); }},
        {"--pin-reset", [] { return window_switch(run_pin_reset_dialog()); }},
        {"--backup-encrypted", backup_encrypted},
        {"--backup-plaintext", backup_plaintext},
        {"--clear-database", [] { return clear_mappings(kClearDatabaseTexts); }},
        {"--test-empty-save", [] { return clear_mappings(kTestEmptySaveTexts); }},
        {"--show-database", show_database},
        {"--add-startup", add_startup},
        {"--remove-startup", remove_startup},
        {"--reset-first-run", reset_first_run},
        {"--restore-config", restore_config},
        {"--about", about},
        {"--triggers-editor", [] { return window_switch(run_triggers_editor_switch()); }},
    };
    return *table;
}

}  // namespace

Result<SwitchOutcome> run_command_line_switch(std::string_view argument) {
    // A sign-in link was handled before; it is never examined or echoed.
    if (argument.starts_with(kSignInLinkPrefix)) return SwitchOutcome::ContinueStart;
    for (const auto& s : switches()) {
        // Names must match exactly: there are no abbreviations and no case folding.
        if (s.name == argument) return s.run();
    }
    err_line(fmt::format("Unknown argument: {}", argument));
    // An unknown argument ends the program with a normal outcome, not an error.
    return kEnd;
}

}  // namespace qm
