/*
 * Drives the export and import commands end to end against the app-data database and the simulated
 * desktop, scripting the file dialog and reading back queued toasts and stored mappings. The
 * fixture's helpers do the setup and checking: store and stored write and read mappings through a
 * fresh database lock each time, write_file puts JSON into a fixed file, and import scripts the
 * open dialog and answers the import window through its shared state. Each test checks the dialog
 * requests, the toast texts and which mappings survive, covering clear-and-import, both merge
 * modes, bad files, cancellation and a refused second operation.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "database.h"
#include "encryption.h"
#include "export_file.h"
#include "export_import.h"
#include "export_import_steps.h"
#include "platform/sim/desktop.h"
#include "support/app_data_fixture.h"
#include "toast.h"
#include "window_registry.h"

namespace qm {
namespace {

using platform::FileDialogKind;

class ExportImportTest : public testing::AppDataTest {
protected:
    void SetUp() override {
        // The base setup runs first so the app data exists; the clock is then made manual and
        // toasts go to a channel that toasts() collects from.
        AppDataTest::SetUp();
        (void)manual_clock();
        install_toast_channel();
        (void)register_toast_window_class();
    }

    // Each helper takes its own lock and lets it go on return, so no lock is held while the
    // commands under test run.
    static Database::Lock lock() { return database_handle().lock().value(); }
    static void store(const std::string& trigger, const std::string& text) {
        auto l = lock();
        // The fields after the trigger give a plaintext replacement, no encrypted blob and the
        // sensitive flag off, the reverse of the sensitive insert in the first test.
        ASSERT_TRUE(insert_mapping(l.conn(), {std::nullopt, trigger, 0, text, std::nullopt, false, std::nullopt}).ok());
    }
    // Trigger to clear text of every stored mapping.
    static std::map<std::string, std::string> stored() {
        auto l = lock();
        std::map<std::string, std::string> out;
        auto mappings = list_mappings(l.conn()).value();
        // Sensitive mappings come back as their decrypted text, so a round trip can be compared
        // with the original; keying by trigger means a trigger stored twice shows only once.
        for (const auto& m : mappings) out[m.trigger] = mapping_replacement_text(l.conn(), m).value().str();
        return out;
    }
    static platform::sim::SimDialogs& dialogs() { return platform::sim::desktop().dialogs(); }
    std::string write_file(const std::string& text) {
        // Always the same file, so each call overwrites the last one and returns the same path,
        // which the merge-skip test relies on when it reuses `path`.
        std::string path = (app_data() / "import.json").string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::vector<ToastRequest> toasts() { return take_queued_toasts(); }
    static ToastRequest info(std::string message) { return {kToastTitle, std::move(message), false, std::nullopt}; }
    static ToastRequest warning(std::string message) { return {kToastTitle, std::move(message), true, std::nullopt}; }

    // Imports the file choosing `outcome` in the window; counts the windows that opened.
    int import(const std::string& path, ImportOutcome outcome) {
        // The next file dialog picks `path`; the callback then acts for the import window, checks
        // that it and the in-progress window are open, and writes the chosen outcome into the
        // shared state.
        dialogs().script_file_dialog(std::optional<std::string>(path));
        int windows = 0;
        run_import_triggers_with([&](SharedImportDialogState state) -> Result<void> {
            ++windows;
            EXPECT_TRUE(is_window_open(WindowKind::ImportDialog));
            EXPECT_TRUE(is_window_open(WindowKind::ConfigOperationInProgress));
            (*state->lock())->outcome = outcome;
            return ok_result();
        });
        // Every window must be closed again once the command returns, whatever the outcome.
        EXPECT_FALSE(any_window_open());
        // Zero means the file was refused before any window opened.
        return windows;
    }
};

constexpr ImportOutcome kClear{ImportOutcome::Kind::Confirmed, ImportMode::ClearAndImport, DuplicateHandling::Replace};
constexpr ImportOutcome kMergeSkip{ImportOutcome::Kind::Confirmed, ImportMode::Merge, DuplicateHandling::Skip};
constexpr ImportOutcome kMergeReplace{ImportOutcome::Kind::Confirmed, ImportMode::Merge, DuplicateHandling::Replace};

TEST_F(ExportImportTest, ExportThenClearAndImportRestoresSensitiveMappingsOnTheSameAccount) {
    // The colon in the computer name is expected to appear as an underscore in the proposed file
    // name.
    platform::sim::desktop().process().set_env("COMPUTERNAME", "A:B");
    {
        auto l = lock();
        // The stored account's uid is the one the sensitive blob is encrypted for, which is why
        // the later import on this account yields the plain text again.
        AuthToken token{"id", "refresh", "u@example.com", "uid-1", 1'700'003'600, "hw", {}, {}, 1};
        ASSERT_TRUE(store_auth_token(l.conn(), token).ok());
        auto blob = encrypt_with_user_key("s3cret", "uid-1").value();
        ASSERT_TRUE(insert_mapping(l.conn(), {std::nullopt, "pw", 0, std::nullopt, blob, true, std::nullopt}).ok());
    }
    store("omw", "on my way");
    std::string path = (app_data() / "out.json").string();
    dialogs().script_file_dialog(std::optional<std::string>(path));
    run_export_triggers();

    ASSERT_EQ(dialogs().file_dialogs().size(), 1u);
    const auto shown = dialogs().file_dialogs()[0];
    EXPECT_EQ(shown.kind, FileDialogKind::Save);
    EXPECT_EQ(shown.request.title, "Export Triggers");
    EXPECT_EQ(shown.request.filters, (std::vector<platform::FileFilter>{{"JSON files", "json"}}));
    EXPECT_TRUE(shown.request.proposed_name.starts_with("quillmate-A_B-data-")) << shown.request.proposed_name;
    // The sensitivity notice is read from the toast state because it is shown directly; the export
    // result comes from the queue.
    EXPECT_EQ(**toast_state().message.lock(),
              "Sensitive triggers remain encrypted in the export and can only be imported to the same Orvex account.")
        << "shown directly, before the dialog";
    EXPECT_EQ(toasts(), std::vector<ToastRequest>{info("Triggers exported to: " + path)});
    EXPECT_FALSE(any_window_open());

    // Wiping the table and adding a mapping the file lacks shows that clear-and-import removes
    // what was there: the result holds exactly the two exported mappings.
    ASSERT_TRUE(lock().conn().execute("DELETE FROM mappings").ok());
    store("stale", "x");
    EXPECT_EQ(import(path, kClear), 1);
    EXPECT_EQ(stored(), (std::map<std::string, std::string>{{"omw", "on my way"}, {"pw", "s3cret"}}));
    EXPECT_EQ(toasts(), std::vector<ToastRequest>{info("Imported 2 trigger(s) from: " + path)});
    // The last file dialog recorded is the import's open dialog.
    EXPECT_EQ(dialogs().file_dialogs().back().request.title, "Import Triggers");
}

TEST_F(ExportImportTest, ACancelledExportShowsOnlyTheSensitiveNoticeAndAFailedWriteIsReported) {
    store("omw", "on my way");
    run_export_triggers();  // an unscripted dialog is cancelled
    EXPECT_TRUE(toasts().empty());
    EXPECT_FALSE(toast_state().shown_at.lock()->get().has_value()) << "no notice without sensitive mappings";
    EXPECT_FALSE(any_window_open());
    {
        auto l = lock();
        // A mapping flagged sensitive with an arbitrary two-byte blob is enough to bring up the
        // notice.
        ASSERT_TRUE(insert_mapping(l.conn(), {std::nullopt, "pw", 0, std::nullopt, Bytes{1, 2}, true, std::nullopt}).ok());
    }
    run_export_triggers();
    EXPECT_TRUE(toast_state().shown_at.lock()->get().has_value()) << "the notice comes before the dialog is cancelled";
    EXPECT_TRUE(toasts().empty());

    // The directory does not exist, so the write fails and a warning toast carries the failure.
    dialogs().script_file_dialog(std::optional<std::string>((app_data() / "missing" / "x.json").string()));
    run_export_triggers();
    EXPECT_EQ(toasts(), std::vector<ToastRequest>{warning("Failed to export triggers: Failed to write export file")});
}

TEST_F(ExportImportTest, ClearAndImportWithABadEntryKeepsTheOldMappings) {
    store("old", "kept");
    // The second entry has no replacement, which fails the whole clear-and-import: the old mapping
    // survives and the valid first entry is not stored either.
    auto path = write_file(R"({"mappings":[{"trigger":"good","replacement_plaintext":"g"},{"trigger":"bad"}]})");
    import(path, kClear);
    EXPECT_EQ(stored(), (std::map<std::string, std::string>{{"old", "kept"}}));
    auto shown = toasts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].warning);
    EXPECT_TRUE(shown[0].message.starts_with("Failed to import triggers: Invalid mapping for trigger 'bad'")) << shown[0].message;
}

TEST_F(ExportImportTest, MergeSkipKeepsDuplicatesAndCountsOnlyWhatWasStored) {
    store("omw", "old");
    // omw collides and is skipped, brb is new and bad has no replacement, so only brb counts and
    // the failure shows as a suffix.
    auto path = write_file(R"({"mappings":[{"trigger":"omw","replacement_plaintext":"new"},
        {"trigger":"brb","replacement_plaintext":"be right back"},{"trigger":"bad"}]})");
    import(path, kMergeSkip);
    EXPECT_EQ(stored(), (std::map<std::string, std::string>{{"brb", "be right back"}, {"omw", "old"}}));
    EXPECT_EQ(toasts(), std::vector<ToastRequest>{info("Imported 1 trigger(s) from: " + path + " (1 failed)")});

    import(write_file(R"({"mappings":[{"trigger":"omw","replacement_plaintext":"x"}]})"), kMergeSkip);
    // The second file reuses the same path; a skipped duplicate counts neither as imported nor as
    // failed, and with no failures there is no suffix.
    EXPECT_EQ(toasts(), std::vector<ToastRequest>{info("Imported 0 trigger(s) from: " + path)});
}

TEST_F(ExportImportTest, MergeReplaceKeepsTheOldMappingWhenTheNewOneFails) {
    store("omw", "old");
    store("sig", "signature");
    // omw replaces the old text, sig fails on its unusable encrypted text so the old sig is kept,
    // and dup arrives twice: both count and the later one wins, giving 3 imported and 1 failed.
    auto path = write_file(R"({"mappings":[{"trigger":"omw","replacement_plaintext":"new"},
        {"trigger":"sig","is_sensitive":true,"replacement_encrypted":"zz"},
        {"trigger":"dup","replacement_plaintext":"1"},{"trigger":"dup","replacement_plaintext":"2"}]})");
    import(path, kMergeReplace);
    EXPECT_EQ(stored(), (std::map<std::string, std::string>{{"dup", "2"}, {"omw", "new"}, {"sig", "signature"}}));
    EXPECT_EQ(toasts(), std::vector<ToastRequest>{info("Imported 3 trigger(s) from: " + path + " (1 failed)")});
}

TEST_F(ExportImportTest, AFileThatCannotBeImportedOpensNoWindow) {
    const std::string parse = "Failed to read triggers file: Failed to parse import JSON: expected object with 'mappings' array";
    struct Case {
        const char* text;  // null: no file
        std::string toast;
    };
    // Each case must fail before any window opens: a missing file and a raw byte in the trigger
    // fail to read, a file without the mappings array or with replacement_format written as 1.0
    // fails to parse, and an empty array reports no triggers.
    const Case cases[] = {
        {nullptr, "Failed to read triggers file: Failed to read import file"},
        {"{\"mappings\":[{\"trigger\":\"\xff\"}]}", "Failed to read triggers file: Failed to read import file"},
        {R"({"export_date":"x"})", parse},
        {R"({"mappings":[{"trigger":"a","replacement_format":1.0}]})", parse},
        {R"({"mappings":[]})", "No triggers found in file"},
    };
    store("old", "kept");
    for (const auto& c : cases) {
        std::string path = c.text ? write_file(c.text) : (app_data() / "none.json").string();
        EXPECT_EQ(import(path, kClear), 0) << c.toast;
        EXPECT_EQ(toasts(), std::vector<ToastRequest>{warning(c.toast)});
        // Each case starts without a leftover file; the missing-file case uses another name.
        std::filesystem::remove(path);
    }
    EXPECT_EQ(stored(), (std::map<std::string, std::string>{{"old", "kept"}}));
}

TEST_F(ExportImportTest, NoChoiceOrCancelImportsNothing) {
    store("old", "kept");
    auto path = write_file(R"({"mappings":[{"trigger":"a","replacement_plaintext":"x"}]})");
    for (auto kind : {ImportOutcome::Kind::Pending, ImportOutcome::Kind::Cancelled}) {
        // `{kind}` leaves mode and duplicate handling at their defaults; the window still opens
        // once, but a pending or cancelled outcome stores nothing and shows no toast.
        EXPECT_EQ(import(path, {kind}), 1);
        EXPECT_TRUE(toasts().empty());
        EXPECT_EQ(stored(), (std::map<std::string, std::string>{{"old", "kept"}}));
    }
}

TEST_F(ExportImportTest, ASecondOperationIsRefusedWhileOneRuns) {
    // Opening the in-progress window by hand makes both commands see an operation already running:
    // neither shows a file dialog, each queues the same busy toast, and the held window stays
    // open.
    auto held = try_open_window(WindowKind::ConfigOperationInProgress);
    ASSERT_TRUE(held);
    run_export_triggers();
    run_import_triggers();
    EXPECT_TRUE(dialogs().file_dialogs().empty());
    auto busy = info("Export or import is already in progress. Please close that dialog first.");
    EXPECT_EQ(toasts(), (std::vector<ToastRequest>{busy, busy}));
    EXPECT_TRUE(is_window_open(WindowKind::ConfigOperationInProgress));
}

}  // namespace
}  // namespace qm
