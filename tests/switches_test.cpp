/*
 * Drives run_command_line_switch one argument at a time. Each test checks the outcome, the exact
 * standard output and error texts, and what the switch leaves in the database, under app_data()
 * and in the simulated desktop. Every run goes through run_switch, which captures both streams
 * around the call. File dialogs are answered in advance through the simulated dialog service,
 * which also records each dialog shown. The fixture's static helpers seed and read the store, and
 * each takes the database lock only for its own call, so the lock is free again when the switch
 * runs.
 */
#include "switches.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "config.h"
#include "database.h"
#include "encryption.h"
#include "gui/automation.h"
#include "logging.h"
#include "platform/sim/desktop.h"
#include "support/app_data_fixture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using platform::FileDialogKind;
using platform::FileFilter;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Everything one switch run leaves behind: the returned outcome or error, and the text captured
// from each stream.
struct SwitchRun {
    Result<SwitchOutcome> result;
    std::string out;
    std::string err;
};

// Capture has to start before the call and be collected after it. Collecting ends the capture, so
// each run_switch sees only its own output.
SwitchRun run_switch(std::string_view argument) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto result = run_command_line_switch(argument);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    return {std::move(result), std::move(out), std::move(err)};
}

void expect_ends(const SwitchRun& run, SwitchOutcome outcome = SwitchOutcome::EndProgram) {
    // This is a helper, so a failed ASSERT here returns only from this function, not from the
    // calling test. The streamed text is evaluated only when the assertion fails, so error() is
    // never read from a successful result.
    ASSERT_TRUE(run.result.ok()) << run.result.error().full() << "\nstderr: " << run.err;
    EXPECT_EQ(*run.result, outcome);
}

// Fails the test unless the switch failed with this text (and wrote its error report when asked).
void expect_fails(const SwitchRun& run, const std::string& text) {
    ASSERT_FALSE(run.result.ok()) << "stdout: " << run.out;
    // StartsWith is used rather than equality because full() goes on with the causes below the
    // switch's own message, such as the lock error after "Failed to acquire database lock: ".
    EXPECT_THAT(run.result.error().full(), StartsWith(text));
}

// The text on standard output, then "SUCCESS: " with it on standard error.
void expect_success_report(const SwitchRun& run, const std::string& text) {
    expect_ends(run);
    EXPECT_EQ(run.out, text + "\n");
    EXPECT_EQ(run.err, "SUCCESS: " + text + "\n");
}

// A switch that ends with success and exactly these texts.
struct Ending {
    const char* arg;
    const char* out;
    const char* err;
};

void expect_ending(const Ending& e) {
    // SCOPED_TRACE names the argument in any failure, since one test can check several endings.
    SCOPED_TRACE(e.arg);
    auto run = run_switch(e.arg);
    expect_ends(run);
    EXPECT_EQ(run.out, e.out);
    EXPECT_EQ(run.err, e.err);
}

// Built on AppDataTest, which supplies app_data() and the database handle the helpers below lock
// for each read or write.
class SwitchesTest : public testing::AppDataTest {
protected:
    static platform::sim::SimDialogs& dialogs() { return platform::sim::desktop().dialogs(); }
    // Queues the path that the next file dialog shown by a switch will return. When nothing is
    // queued, the dialog ends as cancelled, which CancelledDialogsEndWithSuccessAndWriteNothing
    // relies on.
    static void answer_dialog(std::optional<std::string> path) { dialogs().script_file_dialog(std::move(path)); }

    // Stores a mapping with a plain replacement, which can be read back with no one signed in.
    static void add_mapping(const std::string& trigger, const std::string& text) {
        StoredMapping m;
        m.trigger = trigger;
        m.replacement_plaintext = text;
        auto lock = database_handle().lock();
        ASSERT_TRUE(insert_mapping(lock->conn(), m).ok());
    }
    // The replacement is encrypted with the key for this user id. It can be read back, by stored()
    // or by a plaintext backup, only while that same id is signed in, as the failing plaintext
    // backup test shows.
    static void add_sensitive(const std::string& trigger, const std::string& text, const std::string& uid) {
        StoredMapping m;
        m.trigger = trigger;
        m.is_sensitive = true;
        m.replacement_encrypted = *encrypt_with_user_key(text, uid);
        auto lock = database_handle().lock();
        ASSERT_TRUE(insert_mapping(lock->conn(), m).ok());
    }
    static void sign_in(const std::string& uid) {
        AuthToken token;
        // Storing the token is what makes this id the signed-in user for sensitive mappings.
        token.uid = uid;  // all the user key needs
        auto lock = database_handle().lock();
        ASSERT_TRUE(store_auth_token(lock->conn(), token).ok());
    }
    // Runs raw SQL. The tests use it to install a trigger that aborts every delete on settings
    // with the message kept, so a switch's delete fails at a known step.
    static void exec(const std::string& sql) {
        auto lock = database_handle().lock();
        ASSERT_TRUE(lock->conn().execute(sql).ok()) << sql;
    }
    static void set(const std::string& key, const std::string& value) {
        auto lock = database_handle().lock();
        ASSERT_TRUE(set_setting(lock->conn(), key, value).ok());
    }
    // Returns nullopt when the key is not stored at all.
    static std::optional<std::string> setting(const std::string& key) {
        auto lock = database_handle().lock();
        return *get_setting(lock->conn(), key);
    }
    // trigger -> clear replacement, decrypted with the signed-in user's key.
    static std::map<std::string, std::string> stored() {
        auto lock = database_handle().lock();
        std::map<std::string, std::string> out;
        auto list = list_mappings(lock->conn());
        for (const auto& m : *list) {
            // A mapping that cannot be decrypted shows up as its error message in angle brackets,
            // so a failed comparison shows why instead of stopping the test.
            auto text = mapping_replacement_text(lock->conn(), m);
            out[m.trigger] = text ? text->str() : "<" + text.error().message() + ">";
        }
        return out;
    }
    [[nodiscard]] fs::path file(const std::string& name) const { return app_data() / name; }
    static std::string read(const fs::path& path) { return read_text_file(path).value(); }
    // Opens in binary mode and truncates, so the text replaces any earlier content byte for byte.
    static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
};

// --- Dispatch ------------------------------------------------------------------------------

TEST_F(SwitchesTest, AnythingButAnExactSwitchIsReportedAsUnknownAndEndsWithSuccess) {
    // Each near miss differs from a real switch only by letter case, a trailing space, an attached
    // value, a single dash or an extra suffix, or is empty. All of them are reported once on
    // standard error and end the program with success.
    for (std::string arg : {"--DEBUG", "--Debug", "--debug ", "--debug=1", "-debug", "--about2", "", "--PIN-SETUP",
                            "--pin-reset ", "--TRIGGERS-EDITOR"}) {
        SCOPED_TRACE(arg);
        auto run = run_switch(arg);
        expect_ends(run);
        EXPECT_EQ(run.err, "Unknown argument: " + arg + "\n");
        EXPECT_EQ(run.out, "");
    }
    // None of the near misses of --debug turned debug logging on.
    EXPECT_FALSE(debug_logging());
}

// --debug ends with ContinueStart rather than EndProgram, and its message gives the full path of
// debug.log under config_dir().
TEST_F(SwitchesTest, DebugTurnsLoggingOnNamesTheRealLogAndLetsTheStartGoOn) {
    auto run = run_switch("--debug");
    expect_ends(run, SwitchOutcome::ContinueStart);
    EXPECT_TRUE(debug_logging());
    EXPECT_EQ(run.err, "Debug file logging enabled. Log file: " + (config_dir() / "debug.log").string() + "\n");
    EXPECT_EQ(run.out, "");
}

// A sign-in link passed as the argument lets the start go on without printing anything, so the
// token inside it never reaches either stream.
TEST_F(SwitchesTest, ASignInLinkIsNeitherASwitchNorEchoed) {
    auto run = run_switch("zelto://auth?token=secret");
    expect_ends(run, SwitchOutcome::ContinueStart);
    EXPECT_EQ(run.out + run.err, "");
}

// Both switches only print fixed text and end with success.
TEST_F(SwitchesTest, FixedTextSwitches) {
    expect_ending({"--benchmark",
                   "=== Trigger Lookup Performance Benchmark ===\n"
                   "Benchmark temporarily disabled during database migration\n",
                   ""});
    expect_ending({"--show-database", "Debug commands are only available in debug builds\n", ""});
}

// --- Autostart -----------------------------------------------------------------------------

TEST_F(SwitchesTest, AddAndRemoveStartupWriteBothLinesAndRemovingTwiceSucceeds) {
    // The shortcut lives in the Startup folder under APPDATA, which in this fixture points at
    // app_data().
    fs::path link = app_data() / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup" / "Quillmate.lnk";
    auto added = run_switch("--add-startup");
    expect_ends(added);
    EXPECT_EQ(added.out, "Quillmate added to Windows startup successfully\n");
    EXPECT_EQ(added.err, "SUCCESS: Quillmate will now start with Windows\n");
    EXPECT_TRUE(fs::exists(link));
    // The second removal finds no shortcut and still reports success with the same two lines.
    for (int i = 0; i < 2; ++i) {
        auto removed = run_switch("--remove-startup");
        expect_ends(removed);
        EXPECT_EQ(removed.out, "Quillmate removed from Windows startup successfully\n");
        EXPECT_EQ(removed.err, "SUCCESS: Quillmate will no longer start with Windows\n");
        EXPECT_FALSE(fs::exists(link));
    }
}

TEST_F(SwitchesTest, StartupSwitchFailuresAreErrorReports) {
    // Without APPDATA the shortcut path cannot be built. Each switch wraps that error in its own
    // message, writes it to standard error after ERROR:, and writes nothing to standard output.
    platform::sim::desktop().process().unset_env("APPDATA");
    for (auto [arg, text] : {std::pair{"--add-startup", "Failed to add Quillmate to startup"},
                             std::pair{"--remove-startup", "Failed to remove Quillmate from startup"}}) {
        SCOPED_TRACE(arg);
        auto run = run_switch(arg);
        std::string full = std::string(text) + ": Failed to get APPDATA environment variable";
        expect_fails(run, full);
        EXPECT_EQ(run.err, "ERROR: " + full + "\n");
        EXPECT_EQ(run.out, "");
    }
}

// --- Reset first run -----------------------------------------------------------------------

TEST_F(SwitchesTest, ResetFirstRunDeletesOnlyItsFlag) {
    set("first_run_notification_shown", "true");
    // The flag is deleted, not set to false, so setting() reads nullopt afterwards.
    auto run = run_switch("--reset-first-run");
    expect_ends(run);
    EXPECT_EQ(run.out, "First run notification flag reset. The notification will show on next launch.\n");
    EXPECT_EQ(run.err, "SUCCESS: First run notification will be shown on next launch\n");
    EXPECT_EQ(setting("first_run_notification_shown"), std::nullopt);
    // enabled, which this test never wrote, is still there, so only the one key was deleted.
    EXPECT_EQ(setting("enabled"), "true");
}

TEST_F(SwitchesTest, ResetFirstRunFailures) {
    set("first_run_notification_shown", "true");
    // The trigger makes the delete fail with kept, which this switch passes on after its own
    // message. Unlike the backup and startup switches, its standard error holds the bare error
    // text with no ERROR: prefix.
    exec("CREATE TRIGGER keep BEFORE DELETE ON settings BEGIN SELECT RAISE(ABORT, 'kept'); END");
    auto sql_failed = run_switch("--reset-first-run");
    expect_fails(sql_failed, "Failed to reset first run flag: kept");
    EXPECT_EQ(sql_failed.err, "Failed to reset first run flag: kept\n");
    EXPECT_EQ(sql_failed.out, "");

    // With the lock poisoned, the switch fails before any SQL runs and gives a fixed message.
    database_handle().poison_for_tests();
    auto unlocked = run_switch("--reset-first-run");
    expect_fails(unlocked, "Failed to access database");
    EXPECT_EQ(unlocked.err, "Failed to access database\n");
}

// --- Clearing the mappings -----------------------------------------------------------------

struct ClearCase {
    const char* arg;
    const char* out;
};
// The expected standard output of the two clearing switches. The same text is checked after
// clearing one mapping and after clearing an empty table, so it does not depend on what was
// stored.
const ClearCase kClearCases[] = {
    {"--clear-database",
     "Before clear:\n"
     "\nDeleted all mappings and reset sample triggers flag in transaction\n"
     "\nAfter clear:\n"
     "\nDatabase cleared successfully. You can now re-add your triggers through the triggers editor.\n"},
    {"--test-empty-save",
     "Before test:\n"
     "Cleared all mappings from database\n"
     "Cleared sample triggers flag - database will stay empty\n"
     "\nAfter test:\n"
     "\nTest completed - database should stay empty on next startup\n"},
};

TEST_F(SwitchesTest, ClearingDeletesMappingsAndTheSampleFlagOnly) {
    // Each pass seeds a mapping, both flags and a signed-in user. Only the mappings and
    // sample_triggers_initialized may go; the first-run flag and the auth token must stay.
    for (const auto& c : kClearCases) {
        SCOPED_TRACE(c.arg);
        add_mapping("omw", "On my way!");
        set("sample_triggers_initialized", "true");
        set("first_run_notification_shown", "true");
        sign_in("alice");
        auto run = run_switch(c.arg);
        expect_ends(run);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(stored().empty());
        EXPECT_EQ(setting("sample_triggers_initialized"), std::nullopt);
        EXPECT_EQ(setting("first_run_notification_shown"), "true");
        auto lock = database_handle().lock();
        EXPECT_TRUE(load_auth_token(lock->conn())->has_value());
    }
}

TEST_F(SwitchesTest, ClearingAnEmptyTablePrintsEveryLine) {
    auto run = run_switch("--clear-database");
    expect_ends(run);
    EXPECT_EQ(run.out, kClearCases[0].out);
}

TEST_F(SwitchesTest, AFailedSecondDeletionCommitsNothing) {
    add_mapping("omw", "On my way!");
    set("sample_triggers_initialized", "true");
    // The trigger lets the mapping delete through but aborts the second step, the delete from
    // settings. Standard output stops after the first step's line, yet the mapping and the flag
    // are both still stored, so the two deletions are undone together.
    exec("CREATE TRIGGER keep BEFORE DELETE ON settings BEGIN SELECT RAISE(ABORT, 'kept'); END");
    auto run = run_switch("--test-empty-save");
    expect_fails(run, "kept");
    EXPECT_EQ(run.out, "Before test:\nCleared all mappings from database\n");
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_EQ(setting("sample_triggers_initialized"), "true");
}

TEST_F(SwitchesTest, ClearingWithAPoisonedLockFailsBeforeWritingAnything) {
    // With a poisoned lock, the switch fails before it prints Before clear or anything else.
    database_handle().poison_for_tests();
    auto run = run_switch("--clear-database");
    expect_fails(run, "Failed to acquire database lock: ");
    EXPECT_EQ(run.out, "");
}

// --- Backups -------------------------------------------------------------------------------

TEST_F(SwitchesTest, EncryptedBackupIsAReadableCopyOfTheStore) {
    // The encrypted backup asks for a save path, copies the database there and reports the path on
    // both streams.
    add_mapping("omw", "On my way!");
    fs::path target = file("backup.db");
    answer_dialog(target.string());
    auto run = run_switch("--backup-encrypted");
    expect_success_report(run, "Encrypted config backed up successfully to: " + target.string());

    auto shown = dialogs().file_dialogs();
    // Exactly one Save dialog is shown, with its title, a single db filter and a default file
    // name.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, FileDialogKind::Save);
    EXPECT_EQ(shown[0].request, (platform::FileDialogRequest{"Save Encrypted Config Backup",
                                                             {FileFilter{"Database files", "db"}}, "config_backup.db"}));
    // The copy holds what the write-ahead log held too.
    auto copy = sql::Connection::open(target);
    ASSERT_TRUE(copy.ok());
    auto stmt = (*copy)->prepare("SELECT trigger FROM mappings");
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(*(*stmt)->step());
    EXPECT_EQ((*stmt)->column_text(0), "omw");
    // No .partial file is left next to the target once the backup has succeeded.
    EXPECT_FALSE(fs::exists(file("backup.db.partial")));
}

TEST_F(SwitchesTest, EncryptedBackupFailures) {
    // A target inside a folder that does not exist makes the copy fail. Only the report's first
    // line is fixed, so standard error is checked with StartsWith.
    answer_dialog((app_data() / "missing" / "backup.db").string());
    auto no_folder = run_switch("--backup-encrypted");
    expect_fails(no_folder, "Failed to backup encrypted config: Failed to copy encrypted database");
    EXPECT_THAT(no_folder.err, StartsWith("ERROR: Failed to backup encrypted config: Failed to copy encrypted database\n"));

    add_mapping("omw", "On my way!");
    // Picking the live database file itself as the target must fail and leave the stored mapping
    // in place.
    answer_dialog((config_dir() / "config.db").string());
    auto onto_itself = run_switch("--backup-encrypted");
    expect_fails(onto_itself, "Failed to backup encrypted config");
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(SwitchesTest, BackupsFailWhenTheConfigurationCannotLoad) {
    (void)database_handle();
    database_handle().poison_for_tests();
    for (const char* arg : {"--backup-encrypted", "--backup-plaintext"}) {
        SCOPED_TRACE(arg);
        auto run = run_switch(arg);
        expect_fails(run, "Failed to load current config");
        EXPECT_EQ(run.err, "ERROR: Failed to load current config\n");
    }
    // Both switches fail while loading the config, before any file dialog is shown.
    EXPECT_TRUE(dialogs().file_dialogs().empty());
}

TEST_F(SwitchesTest, CancelledDialogsEndWithSuccessAndWriteNothing) {
    // No answers are queued, so each of the three dialogs ends as cancelled. The switch ends with
    // success, writes its notice on standard error only, and one dialog is recorded per switch.
    expect_ending({"--backup-encrypted", "", "Encrypted backup cancelled - no file selected\n"});
    expect_ending({"--backup-plaintext", "", "Plaintext backup cancelled - no file selected\n"});
    expect_ending({"--restore-config", "", "Restore cancelled - no file selected\n"});
    EXPECT_EQ(dialogs().file_dialogs().size(), 3u);
}

TEST_F(SwitchesTest, PlaintextBackupDecryptsSensitiveMappingsIntoAPrivateFile) {
    // The manual clock is installed before any mapping is stored and is stepped one second between
    // the two inserts, so the two mappings carry distinct times.
    manual_clock();
    sign_in("alice");
    add_mapping("omw", "On my way!");
    manual_clock().advance(std::chrono::seconds(1));
    add_sensitive("pw", "hunter2", "alice");
    set("show_popup", "false");
    fs::path target = file("backup.json");
    // The target already exists with other content and mode 0644. The backup must replace the
    // content and leave the file at 0600, readable by its owner only.
    write(target, "old");
    ::chmod(target.c_str(), 0644);
    answer_dialog(target.string());

    auto run = run_switch("--backup-plaintext");
    expect_success_report(run, "Plaintext config backed up successfully to: " + target.string());
    // The sensitive replacement appears decrypted, with version 2 first and the enabled and
    // show_popup settings after the mappings.
    EXPECT_EQ(read(target), R"({
  "version": 2,
  "mappings": [
    {
      "trigger": "pw",
      "replacement": "hunter2",
      "is_sensitive": true
    },
    {
      "trigger": "omw",
      "replacement": "On my way!",
      "is_sensitive": false
    }
  ],
  "enabled": true,
  "show_popup": false
})");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto shown = dialogs().file_dialogs();
    ASSERT_EQ(shown.size(), 1u);
    // The save title adds a warning about sensitive data, and the default name ends in .json.
    EXPECT_EQ(shown[0].request,
              (platform::FileDialogRequest{"Save Plaintext Config Backup (\xE2\x9A\xA0\xEF\xB8\x8F exposes sensitive data)",
                                           {FileFilter{"JSON files", "json"}}, "config_backup.json"}));
}

TEST_F(SwitchesTest, PlaintextBackupOfASensitiveMappingWithoutAUserKeyWritesNoFile) {
    // No one is signed in, so the sensitive replacement cannot be decrypted. The switch fails with
    // that cause and leaves neither the target nor a .partial file.
    add_mapping("omw", "On my way!");
    add_sensitive("pw", "hunter2", "alice");
    fs::path target = file("backup.json");
    answer_dialog(target.string());
    auto run = run_switch("--backup-plaintext");
    expect_fails(run, "Failed to backup plaintext config: No auth token available for decryption");
    EXPECT_EQ(run.err, "ERROR: Failed to backup plaintext config: No auth token available for decryption\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(file("backup.json.partial")));
}

// --- Restore -------------------------------------------------------------------------------

std::string restore_json(const std::vector<Mapping>& mappings, bool enabled = true) {
    // Config takes version, mappings, enabled and show_popup in that order. The tests pass enabled
    // false where they need to see that a failed restore wrote no settings.
    return config_to_json(Config{2, mappings, enabled, true});
}

std::vector<Mapping> numbered(std::size_t count) {
    std::vector<Mapping> out;
    // Triggers t0, t1 and so on are all distinct, each with replacement r and none sensitive.
    for (std::size_t i = 0; i < count; ++i) out.push_back({"t" + std::to_string(i), "r", false});
    return out;
}

TEST_F(SwitchesTest, RestoreReplacesTheMappingsEncryptsSensitiveOnesAndWritesTheSettings) {
    sign_in("alice");
    add_mapping("old", "gone");
    fs::path source = file("restore.json");
    // The file carries version 1, enabled false and show_popup false, and all three must end up in
    // settings. The old mapping is replaced, not kept beside the new ones.
    write(source, config_to_json(Config{1, {{"omw", "On my way!", false}, {"pw", "hunter2", true}}, false, false}));
    answer_dialog(source.string());

    auto run = run_switch("--restore-config");
    expect_success_report(run, "Config restored successfully from: " + source.string() + "\nLoaded 2 mappings");
    EXPECT_EQ(stored(), (std::map<std::string, std::string>{{"omw", "On my way!"}, {"pw", "hunter2"}}));
    auto lock = database_handle().lock();
    auto list = list_mappings(lock->conn());
    for (const auto& m : *list) {
        // The sensitive mapping must be stored encrypted, not merely readable through stored().
        if (m.trigger == "pw") {
            EXPECT_TRUE(m.is_sensitive && m.replacement_encrypted) << "stored encrypted";
        }
    }
    EXPECT_EQ(get_setting(lock->conn(), "enabled")->value_or(""), "false");
    EXPECT_EQ(get_setting(lock->conn(), "show_popup")->value_or(""), "false");
    EXPECT_EQ(get_setting(lock->conn(), "version")->value_or(""), "1");

    auto shown = dialogs().file_dialogs();
    ASSERT_EQ(shown.size(), 1u);
    // The Open dialog has no default file name.
    EXPECT_EQ(shown[0].kind, FileDialogKind::Open);
    EXPECT_EQ(shown[0].request,
              (platform::FileDialogRequest{"Restore Config from Backup", {FileFilter{"JSON files", "json"}}, ""}));
}

TEST_F(SwitchesTest, RestoreLimitsPassAtTheBoundary) {
    std::string euro60;
    // Each case sits exactly on a limit and must load. The 60 characters of three bytes each make
    // 180 bytes, well beyond the 100 allowed for a trigger, so the limits count characters, not
    // bytes.
    for (int i = 0; i < 60; ++i) euro60 += "\xE2\x82\xAC";
    struct Case {
        const char* name;
        std::vector<Mapping> mappings;
    };
    std::vector<Case> cases = {
        {"1000 mappings", numbered(1000)},
        {"100-char trigger", {{std::string(100, 't'), "r", false}}},
        {"1000-char replacement", {{"t", std::string(1000, 'r'), false}}},
        {"60 three-byte characters", {{euro60, euro60, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(file("restore.json"), restore_json(c.mappings));
        answer_dialog(file("restore.json").string());
        auto run = run_switch("--restore-config");
        expect_ends(run);
        EXPECT_THAT(run.out, HasSubstr(fmt::format("\nLoaded {} mappings\n", c.mappings.size())));
        EXPECT_EQ(stored().size(), c.mappings.size());
    }
}

TEST_F(SwitchesTest, RestoreValidationStopsAtTheFirstFailureAndChangesNothing) {
    // with copies a list and replaces one entry, so each case puts a fault at a known zero-based
    // index.
    auto with = [](std::vector<Mapping> list, std::size_t at, Mapping m) {
        list[at] = std::move(m);
        return list;
    };
    struct Case {
        std::vector<Mapping> mappings;
        std::string message;
    };
    // The last case has an empty trigger at 0 and a duplicate at 1 and 3. Only Mapping 0 is
    // reported, so the checks stop at the first fault in list order.
    std::vector<Case> cases = {
        {numbered(1001), "Too many mappings: 1001 (max: 1000)"},
        {with(numbered(3), 1, {std::string(101, 't'), "r", false}), "Mapping 1: trigger too long: 101 chars (max: 100)"},
        {with(numbered(3), 2, {"t", std::string(1001, 'r'), false}),
         "Mapping 2: replacement too long: 1001 chars (max: 1000)"},
        {with(with(numbered(7), 2, {"dup", "a", false}), 5, {"dup", "b", false}),
         "Duplicate trigger 'dup' found in mappings 2 and 5"},
        {with(with(with(numbered(4), 0, {"", "r", false}), 1, {"dup", "a", false}), 3, {"dup", "b", false}),
         "Mapping 0: trigger cannot be empty"},
    };
    // kept must survive every failed restore, and enabled stays true even though each file says
    // false.
    add_mapping("kept", "still here");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        write(file("restore.json"), restore_json(c.mappings, false));
        answer_dialog(file("restore.json").string());
        auto run = run_switch("--restore-config");
        expect_fails(run, "Failed to restore config: " + c.message);
        EXPECT_EQ(run.err, "ERROR: Failed to restore config: " + c.message + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(stored(), (std::map<std::string, std::string>{{"kept", "still here"}}));
        EXPECT_EQ(setting("enabled"), "true");
    }
}

TEST_F(SwitchesTest, RestoreFailuresLeaveTheStoreAsItWas) {
    // The three cases fail at reading, at parsing, and at encrypting a sensitive mapping with no
    // one signed in. Even the last, which comes after the file has been read and checked, leaves
    // the old mapping and the settings as they were.
    add_mapping("kept", "still here");
    write(file("broken.json"), "{\"mappings\": [");
    write(file("sensitive.json"), restore_json({{"omw", "On my way!", false}, {"pw", "hunter2", true}}, false));
    struct Case {
        fs::path path;
        std::string message;
    };
    for (const Case& c : {Case{file("absent.json"), "Failed to read restore file"},
                          Case{file("broken.json"), "Failed to parse restore JSON"},
                          Case{file("sensitive.json"), "Cannot encrypt sensitive trigger 'pw': User not authenticated"}}) {
        SCOPED_TRACE(c.message);
        answer_dialog(c.path.string());
        auto run = run_switch("--restore-config");
        expect_fails(run, "Failed to restore config: " + c.message);
        EXPECT_EQ(run.err, "ERROR: Failed to restore config: " + c.message + "\n");
        EXPECT_EQ(stored(), (std::map<std::string, std::string>{{"kept", "still here"}}));
        EXPECT_EQ(setting("enabled"), "true");
    }
}

TEST_F(SwitchesTest, AFailedDialogIsTheSwitchsErrorReport) {
    // A failed dialog is not a cancel: its error becomes the cause in the switch's error report.
    dialogs().script_file_dialog(Error("no dialog service"));
    auto run = run_switch("--restore-config");
    expect_fails(run, "Failed to restore config: no dialog service");
    EXPECT_EQ(run.err, "ERROR: Failed to restore config: no dialog service\n");
}

// --- About ---------------------------------------------------------------------------------

TEST_F(SwitchesTest, AboutRunsTheWindowUntilItClosesThenReports) {
    // The headless GUI lets the test find and click the window. --about blocks until the window
    // closes, so it runs on its own thread while this thread waits for the window by title and
    // clicks Close. Joining before reading the capture makes sure the closing line has been
    // written.
    platform::sim::desktop().process().set_env("QUILLMATE_GUI", "headless");
    ::testing::internal::CaptureStdout();
    std::optional<Result<SwitchOutcome>> result;
    std::thread runner([&] { result.emplace(run_command_line_switch("--about")); });
    auto opened = gui::wait_for_window("About Quillmate");
    EXPECT_TRUE(opened.ok()) << opened.error().full();
    EXPECT_TRUE(gui::click("About Quillmate", "Close").ok());
    runner.join();
    std::string out = ::testing::internal::GetCapturedStdout();
    // result is written only on the runner thread and is read here only after join.
    ASSERT_TRUE(result->ok()) << result->error().full();
    EXPECT_EQ(**result, SwitchOutcome::EndProgram);
    EXPECT_EQ(out, "About window closed successfully\n");
}

TEST_F(SwitchesTest, AboutFailsWithTheWindowsErrorWhenItCannotRun) {
    // With gl the window cannot run. The returned error begins with its fixed prefix, and standard
    // error repeats its outermost message under a different prefix.
    platform::sim::desktop().process().set_env("QUILLMATE_GUI", "gl");
    auto run = run_switch("--about");
    expect_fails(run, "Failed to run about window: ");
    EXPECT_EQ(run.err, "Failed to show about window: " + run.result.error().message() + "\n");
    EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace qm
