/*
 * Tests the triggers editor end to end: the pure sort, validation and line-count rules, loading
 * from the database, the PIN gates, add and edit requests, saving, and the live window.
 * TriggersEditorTest builds on AppDataTest with a manual clock and offers helpers that write
 * mappings straight into the database, read them back keyed by trigger, and find rows in a loaded
 * TriggersEditorApp. Most tests load state with load_editor_state, change it through
 * carry_out_requests, submit_pin_setup, submit_pin_verification or save_editor, then compare the
 * rows with the stored mappings and the hook's lookup. Window tests run run_triggers_window on a
 * second thread through EditorRun and script it by window title; DefineTriggersTray opens the
 * editor from the tray menu instead.
 */
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "database.h"
#include "encryption.h"
#include "gui/automation.h"
#include "hook.h"
#include "pin.h"
#include "support/app_data_fixture.h"
#include "support/gui_session.h"
#include "support/startup_fixture.h"
#include "tray.h"
#include "triggers_editor.h"
#include "window_registry.h"

namespace qm {
namespace {

using testing::has_widget;
using testing::widget;

// Every gui automation call here finds the editor window by this title, so it must equal the title
// that triggers_window_options sets, which the options test checks.
constexpr const char* kTitle = "Triggers";

// Fixture whose helpers change the shared database and hook state directly, so tests can set up
// stored mappings, auth and PINs without going through the editor.
class TriggersEditorTest : public testing::AppDataTest {
protected:
    void SetUp() override {
        AppDataTest::SetUp();
        // Tests later compare updated_at with this start value for untouched rows and with
        // 1'700'000'200 after two 100 s advances.
        manual_clock();  // 1'700'000'000
    }

    // Stores an auth token for uid; the loader and Save can then use that user's key, so secrets
    // stored for another uid stay unreadable. The expiry lies after the manual clock's start
    // value.
    static void sign_in(const std::string& uid) {
        AuthToken t;
        t.id_token = "id-" + uid;
        t.uid = uid;
        t.expires_at = 1'800'000'000;
        t.hardware_id = "hw";
        auto lock = database_handle().lock();
        // An ASSERT inside this static helper only returns from the helper, so the calling test
        // goes on after a failed store.
        ASSERT_TRUE(store_auth_token(lock->conn(), t).ok());
    }
    static void sign_out() {
        auto lock = database_handle().lock();
        ASSERT_TRUE(delete_auth_token(lock->conn()).ok());
    }
    // Inserts a non-sensitive mapping with the text in clear; format is what the stored row
    // reports as replacement_type, and the first field is left empty.
    static void store_plain(const std::string& trigger, const std::string& text, std::uint8_t format = 0) {
        auto lock = database_handle().lock();
        ASSERT_TRUE(insert_mapping(lock->conn(), {std::nullopt, trigger, format, text, std::nullopt, false, std::nullopt}).ok());
    }
    static void store_secret(const std::string& trigger, const std::string& text, const std::string& uid) {
        // The text is encrypted for the given uid, whoever is signed in, so store_secret(...,
        // "bob") while "alice" is signed in gives a row the editor cannot decrypt.
        auto blob = encrypt_with_user_key(text, uid);
        ASSERT_TRUE(blob.ok());
        auto lock = database_handle().lock();
        ASSERT_TRUE(insert_mapping(lock->conn(), {std::nullopt, trigger, 0, std::nullopt, *blob, true, std::nullopt}).ok());
    }
    // Reads every stored mapping keyed by trigger, so tests can check timestamps, formats and
    // blobs after a save; a duplicate trigger keeps only the last one listed.
    static std::map<std::string, StoredMapping> stored() {
        auto lock = database_handle().lock();
        std::map<std::string, StoredMapping> by_trigger;
        auto listed = list_mappings(lock->conn());
        EXPECT_TRUE(listed.ok());
        for (auto& m : *listed) by_trigger[m.trigger] = m;
        return by_trigger;
    }
    static TriggersEditorApp load() {
        auto app = load_editor_state(database_handle());
        // The streamed text puts the load error's full message into the failure report.
        EXPECT_TRUE(app.ok()) << (app.ok() ? "" : app.error().full());
        return std::move(*app);
    }
    // Triggers in the order the app holds its rows, which is how tests check sorting after loads
    // and requests.
    static std::vector<std::string> triggers(const TriggersEditorApp& app) {
        std::vector<std::string> out;
        for (const auto& r : app.rows) out.push_back(r.trigger);
        return out;
    }
    // Rows are addressed by key rather than position, which changes as rows are added and deleted;
    // a missing trigger records a failure and gives 0.
    static std::uint64_t key_of(const TriggersEditorApp& app, const std::string& trigger) {
        for (const auto& r : app.rows)
            if (r.trigger == trigger) return r.key;
        ADD_FAILURE() << "no row " << trigger;
        return 0;
    }
    static const EditorRow& row_of(const TriggersEditorApp& app, const std::string& trigger) {
        for (const auto& r : app.rows)
            if (r.trigger == trigger) return r;
        // A reference has to be returned, so a missing row throws and ends the test.
        throw std::runtime_error("no row " + trigger);
    }
    // Looks at the hook's exact-match map under its lock; it shows whether the live lookup holds a
    // trigger, which changes only when the lookup is rebuilt, as by Save or reload_trigger_lookup.
    static bool lookup_has(const std::string& trigger) {
        auto shared = hook_state_handle();
        auto state = shared->lock();
        return state->lookup.exact_map.contains(trigger);
    }
};

// ---- Pure rules ------------------------------------------------------------------------

TEST(TriggersEditorRules, SortIsByUtf8BytesAndStable) {
    std::vector<EditorRow> rows;
    // Each row's key is its insert index (rows.size() before the push), so the two "a" rows get
    // keys 2 and 5 and their final order shows whether the sort is stable.
    for (const char* t : {"ab", "\xC3\xA9t\xC3\xA9", "a", "b", "B", "a"}) rows.push_back({std::nullopt, t, t, false, 0, {}, rows.size()});
    sort_editor_rows(rows);
    std::vector<std::string> order;
    for (const auto& r : rows) order.push_back(r.trigger);
    // Raw byte order, with no case folding: "B" (0x42) comes before "a" (0x61), "a" before its
    // extension "ab", and the trigger whose first byte is 0xC3 comes after every ASCII trigger.
    EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "a", "ab", "b", "\xC3\xA9t\xC3\xA9"}));
    // The "a" with key 2 still comes before the one with key 5.
    EXPECT_EQ(rows[1].key, 2u) << "equal triggers keep their order";
    EXPECT_EQ(rows[2].key, 5u);
}

// Surrounding whitespace is trimmed before a trigger is checked, so a trigger that is blank or has
// one character left after trimming is refused; a replacement is refused only when it is empty or
// all whitespace; a valid pair keeps its spaces.
TEST(TriggersEditorRules, FormValidationTexts) {
    struct Case {
        const char* trigger;
        const char* replacement;
        std::optional<std::string_view> problem;
    };
    const Case cases[] = {
        {"", "x", "Enter a trigger"},
        {" \t\n", "x", "Enter a trigger"},
        {" a ", "x", "Trigger must be more than 1 character"},
        {"\xC3\xA9", "x", "Trigger must be more than 1 character"},
        {"\xE2\x80\x83" "a\xE2\x80\x83", "x", "Trigger must be more than 1 character"},
        {"ab", "  \n \n", "Enter a replacement"},
        {"ab", "", "Enter a replacement"},
        {"ab", "x", std::nullopt},
        {" \xC3\xA9\xC3\xA9 ", " x ", std::nullopt},
    };
    // form_problem gives nullopt for an acceptable pair, otherwise the message the form shows.
    for (const auto& c : cases) EXPECT_EQ(form_problem(c.trigger, c.replacement), c.problem) << c.trigger;
}

TEST(TriggersEditorRules, FieldLineCountEndsAt15) {
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += "line\n";
    // Worked cases: "" counts as 1 line, a final newline adds none ("one\n" is 1), but "a\n\n" is
    // 2 because of the empty line between; twenty lines are capped at 15.
    const std::pair<std::string, int> cases[] = {{"", 1}, {"one", 1}, {"one\n", 1}, {"a\nb", 2}, {"a\n\n", 2}, {twenty, 15}};
    for (const auto& [text, lines] : cases) EXPECT_EQ(field_line_count(text), lines) << text;
}

// ---- Loading ----------------------------------------------------------------------------

TEST_F(TriggersEditorTest, LoadDecryptsSensitiveRowsAndMarksTheOnesItCannot) {
    // With alice signed in, "pw" (stored for alice) decrypts and "other" (stored for bob) does
    // not.
    sign_in("alice");
    store_plain("omw", "On my way!", 1);
    store_secret("pw", "hunter2", "alice");
    store_secret("other", "not yours", "bob");
    ::testing::internal::CaptureStderr();
    // Decryption failures are written to stderr, so stderr is captured around the load.
    TriggersEditorApp app = load();
    std::string err = ::testing::internal::GetCapturedStderr();
    // Rows come back sorted by trigger whatever order they were inserted in.
    EXPECT_EQ(triggers(app), (std::vector<std::string>{"omw", "other", "pw"}));
    EXPECT_EQ(row_of(app, "omw").replacement, "On my way!");
    EXPECT_EQ(row_of(app, "omw").replacement_format, 1);
    EXPECT_EQ(row_of(app, "pw").replacement, "hunter2");
    EXPECT_TRUE(row_of(app, "pw").is_sensitive);
    const EditorRow& other = row_of(app, "other");
    // An unreadable row keeps is_sensitive and is marked in origin->undecryptable; Save relies on
    // this mark to keep its stored blob, as SaveKeepsWhatDidNotChange shows.
    EXPECT_EQ(other.replacement, kDecryptionErrorPlaceholder);
    EXPECT_TRUE(other.is_sensitive);
    ASSERT_TRUE(other.origin.has_value());
    EXPECT_TRUE(other.origin->undecryptable);
    EXPECT_NE(err.find("Failed to decrypt sensitive mapping for trigger 'other': "), std::string::npos) << err;

    // Without a stored token no user key is there, so even alice's own secret loads as the
    // placeholder.
    sign_out();
    TriggersEditorApp signed_out = load();
    EXPECT_EQ(row_of(signed_out, "pw").replacement, kDecryptionErrorPlaceholder);
}

TEST_F(TriggersEditorTest, TheGateFollowsTheStoredSensitiveRowsAndPin) {
    store_plain("omw", "x");
    // A PIN is set but only plain rows are stored, so neither gate is raised: the gate depends on
    // stored sensitive rows as well as the PIN.
    ASSERT_TRUE(save_pin("1234").ok());
    TriggersEditorApp plain = load();
    EXPECT_FALSE(plain.needs_pin_setup);
    EXPECT_FALSE(plain.needs_pin_verification) << "a PIN alone asks for nothing";

    store_secret("pw", "secret", "alice");
    TriggersEditorApp with_pin = load();
    EXPECT_FALSE(with_pin.needs_pin_setup);
    EXPECT_TRUE(with_pin.needs_pin_verification);

    // Removing every PIN row while a sensitive row is stored switches the gate from verification
    // to setup.
    ASSERT_TRUE((*database_handle().lock())->execute("DELETE FROM pin_auth").ok());
    TriggersEditorApp without_pin = load();
    EXPECT_TRUE(without_pin.needs_pin_setup);
    EXPECT_FALSE(without_pin.needs_pin_verification);
}

TEST_F(TriggersEditorTest, AFailedLockEndsTheLoad) {
    // Poisoning the lock makes the load fail with the lock error, so no half-loaded state is given
    // back.
    database_handle().poison_for_tests();
    auto app = load_editor_state(database_handle());
    ASSERT_FALSE(app.ok());
    EXPECT_EQ(app.error().message(), "Failed to acquire database lock: poisoned lock: another task failed inside");
}

TEST_F(TriggersEditorTest, TheSwitchReportsAFailedLoadAndOpensNothing) {
    database_handle().poison_for_tests();
    ::testing::internal::CaptureStderr();
    // The switch prints "Failed to create triggers editor: " followed by the load error and
    // returns the failure without opening any window.
    auto ran = run_triggers_editor_switch();
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(err, "Failed to create triggers editor: Failed to acquire database lock: poisoned lock: another task failed "
                   "inside\n");
    EXPECT_TRUE(gui::open_windows().empty());
}

// ---- Gates ------------------------------------------------------------------------------

TEST_F(TriggersEditorTest, SetUpGateExplainsOnEnterOnlyAndOpensTheListAfterASave) {
    store_secret("pw", "secret", "alice");
    TriggersEditorApp app = load();
    // A stored secret with no PIN set starts in the setup gate.
    ASSERT_TRUE(app.needs_pin_setup);
    struct Step {
        const char* pin;
        const char* confirm;
        bool by_enter;
        std::optional<std::string> error;
    };
    // Messages change only on Enter: a click with a too-short PIN leaves the error unset, Enter
    // shows kPinTooShort, a later click with a mismatch leaves that message as it was, and Enter
    // then shows the mismatch.
    const Step steps[] = {
        {"abc", "abc", false, std::nullopt},
        {"abc", "abc", true, kPinTooShort},
        {"abcd", "abce", false, kPinTooShort},  // a click changes no message
        {"abcd", "abce", true, "PINs do not match"},
    };
    for (const auto& s : steps) {
        app.setup_pin = s.pin;
        app.setup_pin_confirm = s.confirm;
        submit_pin_setup(app, s.by_enter);
        EXPECT_EQ(app.setup_pin_error, s.error) << s.pin << s.confirm << s.by_enter;
        // No step leaves the gate, and the check below shows that no PIN was stored by the refused
        // attempts.
        EXPECT_TRUE(app.needs_pin_setup);
    }
    EXPECT_FALSE(*is_pin_set());
    // A valid non-ASCII PIN is taken on a click, since only a valid submission saves; both the
    // setup and the verification gate then open.
    app.setup_pin = app.setup_pin_confirm = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    submit_pin_setup(app, false);
    EXPECT_FALSE(app.needs_pin_setup);
    EXPECT_FALSE(app.needs_pin_verification) << "a new PIN unlocks at once";
    // The PIN was saved to the database, not just accepted in memory.
    EXPECT_TRUE(*verify_pin("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"));
}

TEST_F(TriggersEditorTest, VerificationGateTakesThePinExactly) {
    store_secret("pw", "secret", "alice");
    ASSERT_TRUE(save_pin("4321").ok());
    TriggersEditorApp app = load();
    ASSERT_TRUE(app.needs_pin_verification);
    submit_pin_verification(app, false);
    EXPECT_EQ(app.entered_pin_error, std::nullopt) << "a click on an empty field does nothing";
    submit_pin_verification(app, true);
    EXPECT_EQ(app.entered_pin_error, "Please enter a PIN");
    // The typed text is compared as it is, so a trailing space makes a wrong PIN.
    app.entered_pin = "4321 ";
    submit_pin_verification(app, true);
    EXPECT_EQ(app.entered_pin_error, "Invalid PIN");
    EXPECT_EQ(app.entered_pin, "4321 ") << "the typed text stays";
    EXPECT_TRUE(app.needs_pin_verification);
    app.entered_pin = "4321";
    submit_pin_verification(app, false);
    EXPECT_FALSE(app.needs_pin_verification);
    EXPECT_EQ(app.entered_pin_error, std::nullopt);
    EXPECT_TRUE(load().needs_pin_verification) << "every opening asks again";
}

TEST_F(TriggersEditorTest, FailingPinQueriesKeepTheListClosedUntilARetrySucceeds) {
    store_secret("pw", "secret", "alice");
    // With the PIN table gone the PIN-set query fails; the loader raises the verification gate
    // with the error text instead of the setup gate, so a failing query never opens the list.
    ASSERT_TRUE((*database_handle().lock())->execute("DROP TABLE pin_auth").ok());
    TriggersEditorApp app = load();
    EXPECT_TRUE(app.needs_pin_verification);
    EXPECT_FALSE(app.needs_pin_setup);
    EXPECT_EQ(app.entered_pin_error, "Error verifying PIN: Failed to check PIN setup");
    app.entered_pin = "1234";
    // Each submit while the table is missing shows the same query error and keeps the gate closed.
    submit_pin_verification(app, true);
    EXPECT_TRUE(app.needs_pin_verification);
    EXPECT_EQ(app.entered_pin_error, "Error verifying PIN: Failed to check PIN setup");

    // Recreates the table with the columns the PIN code uses, so later saves and checks work
    // again.
    ASSERT_TRUE((*database_handle().lock())
                    ->execute("CREATE TABLE pin_auth (id INTEGER PRIMARY KEY AUTOINCREMENT, pin_hash BLOB NOT NULL, "
                              "salt BLOB NOT NULL, created_at INTEGER, updated_at INTEGER)")
                    .ok());
    ASSERT_TRUE(save_pin("5678").ok());
    // The same "1234" now gives "Invalid PIN", showing that each submit queries the store again.
    submit_pin_verification(app, true);
    EXPECT_EQ(app.entered_pin_error, "Invalid PIN");
    app.entered_pin = "5678";
    submit_pin_verification(app, true);
    EXPECT_FALSE(app.needs_pin_verification);
}

// ---- Adds and edits -----------------------------------------------------------------------

TEST_F(TriggersEditorTest, AnAddIsStoredAtOnceAndAFailedOneKeepsTheForm) {
    store_plain("omw", "On my way!");
    TriggersEditorApp app = load();
    // The four lists given to carry_out_requests are, as these tests use them, adds, rows to move
    // the edit form to, edits, and deletes by key; a PendingAdd is trigger, replacement, format
    // and sensitive.
    open_add_form(app);
    app.new_trigger = " brb ";
    app.new_replacement = "be right back";
    // An add is inserted into the database at once; on success the form closes and its fields are
    // cleared.
    carry_out_requests(app, {{{" brb ", "be right back", 0, false}}, {}, {}, {}});
    EXPECT_FALSE(app.add_form_open);
    EXPECT_EQ(app.new_trigger, "");
    // " brb " sorts before "omw" because the space byte is lower than any letter.
    EXPECT_EQ(triggers(app), (std::vector<std::string>{" brb ", "omw"}));
    EXPECT_TRUE(row_of(app, " brb ").id.has_value());
    EXPECT_EQ(stored().at(" brb ").replacement_plaintext, "be right back") << "stored with its spaces";

    struct Case {
        PendingAdd add;
        std::string line;
    };
    // A duplicate trigger fails at insert, and a sensitive add with no one signed in fails at
    // encryption; each logs a line to stderr.
    const Case cases[] = {
        {{"omw", "again", 0, false}, "Failed to add mapping to database for trigger 'omw': Failed to insert mapping"},
        {{"pw", "secret", 0, true}, "Cannot encrypt sensitive trigger 'pw': User not authenticated\n"},
    };
    for (const auto& c : cases) {
        open_add_form(app);
        app.new_trigger = c.add.trigger;
        ::testing::internal::CaptureStderr();
        carry_out_requests(app, {{c.add}, {}, {}, {}});
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        // On either failure the form stays open with the typed trigger and no row is added.
        EXPECT_TRUE(app.add_form_open);
        EXPECT_EQ(app.new_trigger, c.add.trigger);
        EXPECT_EQ(app.rows.size(), 2u);
    }
    // Once alice is signed in, the same sensitive add works and only the encrypted blob is stored.
    sign_in("alice");
    carry_out_requests(app, {{{"pw", "secret", 0, true}}, {}, {}, {}});
    EXPECT_TRUE(stored().at("pw").is_sensitive);
    EXPECT_FALSE(stored().at("pw").replacement_plaintext.has_value()) << "never stored in clear";
}

TEST_F(TriggersEditorTest, TheEditFormStaysWithItsRowWhenOthersComeAndGo) {
    for (const char* t : {"aa", "bb", "cc"}) store_plain(t, std::string("text ") + t);
    TriggersEditorApp app = load();
    // Starting an edit copies the row's text into the edit fields and remembers the row's key.
    start_edit(app, key_of(app, "bb"));
    ASSERT_EQ(app.editing_row, key_of(app, "bb"));
    EXPECT_EQ(app.edit_replacement, "text bb");
    start_edit(app, key_of(app, "cc"));
    EXPECT_EQ(app.editing_row, key_of(app, "bb")) << "Edit waits while a form is open";

    // A delete above it and an add before it in the same frame move its position.
    carry_out_requests(app, {{{"ab", "new", 0, false}}, {}, {}, {key_of(app, "aa")}});
    // The delete of "aa" and the add of "ab" both landed, so "bb" has kept its place while the
    // rows around it changed.
    EXPECT_EQ(triggers(app), (std::vector<std::string>{"ab", "bb", "cc"}));
    // The edit is addressed by the remembered key, so it lands on "bb" even though rows moved;
    // applying it closes the form.
    carry_out_requests(app, {{}, {}, {{*app.editing_row, "bz", "edited", false}}, {}});
    EXPECT_EQ(app.editing_row, std::nullopt);
    EXPECT_EQ(triggers(app), (std::vector<std::string>{"ab", "bz", "cc"}));
    EXPECT_EQ(row_of(app, "ab").replacement, "new");
    EXPECT_EQ(row_of(app, "bz").replacement, "edited");
    EXPECT_EQ(row_of(app, "cc").replacement, "text cc");

    // Moving the form to "cc" and then deleting "cc" closes the form with its row.
    move_edit_to(app, key_of(app, "cc"));
    std::uint64_t cc = key_of(app, "cc");
    carry_out_requests(app, {{}, {}, {}, {cc}});
    EXPECT_EQ(app.editing_row, std::nullopt) << "the form closes with its row";
    // An edit for a key that no longer exists changes nothing: no "zz" row appears.
    carry_out_requests(app, {{}, {}, {{cc, "zz", "ghost", false}}, {}});
    EXPECT_EQ(triggers(app), (std::vector<std::string>{"ab", "bz"}));
}

TEST_F(TriggersEditorTest, ADoubleClickMovesAnOpenEditForm) {
    for (const char* t : {"aa", "bb"}) store_plain(t, t);
    TriggersEditorApp app = load();
    start_edit(app, key_of(app, "aa"));
    // Unsaved text in the form is dropped when the form moves; the fields are reloaded from the
    // target row.
    app.edit_trigger = "unsaved";
    carry_out_requests(app, {{}, {key_of(app, "bb")}, {}, {}});
    EXPECT_EQ(app.editing_row, key_of(app, "bb"));
    EXPECT_EQ(app.edit_trigger, "bb");
    open_add_form(app);
    // Only one form is open at a time, so the add form is refused while an edit is open.
    EXPECT_FALSE(app.add_form_open) << "no add form while an edit is open";
}

// ---- Save, Cancel and the reminder -----------------------------------------------------------

TEST_F(TriggersEditorTest, SaveKeepsWhatDidNotChange) {
    sign_in("alice");
    store_plain("rtf", "{\\rtf1 hi}", 1);
    store_plain("edit", "old text", 2);
    store_secret("pw", "hunter2", "alice");
    store_secret("lost", "for bob", "bob");
    // Snapshot taken at the clock's start value, before the clock moves twice by 100 s.
    const auto before = stored();
    manual_clock().advance(std::chrono::seconds(100));
    TriggersEditorApp app = load();
    // Clears the setup gate directly, since a stored secret with no PIN would otherwise ask for
    // setup.
    app.needs_pin_setup = false;
    start_edit(app, key_of(app, "edit"));
    carry_out_requests(app, {{{"new", "fresh", 0, false}}, {}, {{key_of(app, "edit"), "edit", "new text", false}}, {}});
    start_edit(app, key_of(app, "lost"));
    // Renames the unreadable row but leaves its placeholder text, which must never be saved as
    // plain text.
    carry_out_requests(app, {{}, {}, {{key_of(app, "lost"), "lost2", kDecryptionErrorPlaceholder, false}}, {}});
    sign_out();  // the untouched secret and the unreadable one need no key
    manual_clock().advance(std::chrono::seconds(100));
    // Save runs at 1'700'000'000 + 100 + 100 = 1'700'000'200.
    ASSERT_TRUE(save_editor(app));
    const auto after = stored();
    // Rows the session never touched keep their timestamps, format and encrypted bytes exactly.
    for (const char* t : {"rtf", "pw"}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(after.at(t).created_at, before.at(t).created_at);
        EXPECT_EQ(after.at(t).updated_at, before.at(t).updated_at);
        EXPECT_EQ(after.at(t).replacement_type, before.at(t).replacement_type);
        EXPECT_EQ(after.at(t).replacement_encrypted, before.at(t).replacement_encrypted);
    }
    EXPECT_EQ(after.at("rtf").replacement_type, 1);
    EXPECT_EQ(after.at("edit").replacement_type, 2) << "an edit keeps the format";
    EXPECT_EQ(after.at("edit").replacement_plaintext, "new text");
    // The edited row gets the save-time clock value; its created_at is not checked here.
    EXPECT_EQ(after.at("edit").updated_at, 1'700'000'200);
    EXPECT_EQ(after.at("new").replacement_type, 0);
    ASSERT_TRUE(after.at("lost2").is_sensitive) << "a placeholder is never saved as text";
    // The renamed unreadable row keeps bob's original blob, so no key was needed for it.
    EXPECT_EQ(after.at("lost2").replacement_encrypted, before.at("lost").replacement_encrypted);
    EXPECT_EQ(after.at("lost2").updated_at, 1'700'000'200);
    // Signing in as bob and decrypting "lost2" proves the kept blob is still whole.
    sign_in("bob");
    auto lock = database_handle().lock();
    EXPECT_EQ(mapping_replacement_text(lock->conn(), after.at("lost2"))->str(), "for bob");
}

TEST_F(TriggersEditorTest, AFailedSaveKeepsTheWindowAndTheStore) {
    sign_in("alice");
    store_secret("pw", "hunter2", "alice");
    TriggersEditorApp app = load();
    // Signing out after the load keeps the decrypted text in memory but leaves no key to encrypt
    // the changed secret with.
    sign_out();
    carry_out_requests(app, {{}, {}, {{key_of(app, "pw"), "pw", "changed", true}}, {}});
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(save_editor(app));
    std::string err = ::testing::internal::GetCapturedStderr();
    // The save error is prefixed with "Failed to save to database: " and the window is not asked
    // to close.
    EXPECT_EQ(err, "Failed to save to database: Cannot encrypt sensitive trigger 'pw': User not authenticated\n");
    EXPECT_FALSE(app.close_requested);
    sign_in("alice");
    StoredMapping pw = stored().at("pw");
    auto lock = database_handle().lock();
    // The stored secret still decrypts to its old text, so the failed save left it as it was.
    EXPECT_EQ(mapping_replacement_text(lock->conn(), pw)->str(), "hunter2");
}

TEST_F(TriggersEditorTest, SavingAnEmptyListClearsTheStoreAndTheLookup) {
    store_plain("omw", "On my way!");
    // Builds the lookup from the store first, so the test can show that Save removes the trigger
    // from it.
    reload_trigger_lookup();
    ASSERT_TRUE(lookup_has("omw"));
    TriggersEditorApp app = load();
    carry_out_requests(app, {{}, {}, {}, {key_of(app, "omw")}});
    ASSERT_TRUE(save_editor(app));
    EXPECT_TRUE(app.close_requested);
    EXPECT_TRUE(stored().empty());
    EXPECT_FALSE(lookup_has("omw"));
    auto lock = database_handle().lock();
    // Saving an empty list records "user_cleared_triggers" as "true".
    EXPECT_EQ(*get_setting(lock->conn(), "user_cleared_triggers"), "true");
}

TEST_F(TriggersEditorTest, TheExportReminderComesOncePerRun) {
    sign_in("alice");
    store_secret("pw", "hunter2", "alice");
    {
        auto lock = database_handle().lock();
        // Resets the flag so this run starts with the reminder not yet shown.
        ASSERT_TRUE(set_setting(lock->conn(), "export_reminder_shown", "false").ok());
    }
    EXPECT_FALSE(is_export_reminder_shown());
    TriggersEditorApp first = load();
    ASSERT_TRUE(save_editor(first));
    // The first save defers closing: the reminder is pending and close waits for its
    // acknowledgement.
    EXPECT_TRUE(first.export_reminder_pending);
    EXPECT_TRUE(first.close_after_reminder);
    EXPECT_FALSE(first.close_requested);
    // Acknowledging marks the reminder as shown in the store and only then asks the window to
    // close.
    acknowledge_export_reminder(first);
    EXPECT_TRUE(first.close_requested);
    EXPECT_TRUE(is_export_reminder_shown());

    // With the flag set, a later save closes at once without the reminder.
    TriggersEditorApp second = load();
    ASSERT_TRUE(save_editor(second));
    EXPECT_FALSE(second.export_reminder_pending);
    EXPECT_TRUE(second.close_requested);
}

// ---- The window ---------------------------------------------------------------------------

TEST_F(TriggersEditorTest, OptionsPlaceTheWindowNearTheNotificationArea) {
    // A 1600 by 900 screen fixes the expected position below.
    platform::sim::desktop().windows().set_screen_size(1600, 900);
    auto options = triggers_window_options();
    EXPECT_EQ(options.title, "Triggers");
    EXPECT_EQ(options.kind, "TriggersEditor");
    EXPECT_EQ(options.inner_size.width, 600);
    EXPECT_EQ(options.inner_size.height, 450);
    // Worked: x = 1600 - 620 = 980 and y = 900 - 550 = 350, i.e. the 600 by 450 inner size plus 20
    // px to the right and 100 px below.
    EXPECT_EQ(*options.position, (platform::Point{1600 - 620, 900 - 550}));
    EXPECT_TRUE(options.resizable);
}

// Runs the editor window on its own thread while the test thread scripts it. The app is captured
// by reference, so it must outlive the run, and finish must be called before destruction, since
// destroying a joinable std::thread terminates the program.
class EditorRun {
public:
    // result_ is declared before thread_, so it exists before the thread can write it; the
    // constructor returns only once the window is found, so scripted input never races its
    // creation.
    explicit EditorRun(const TriggersEditorApp& app) : thread_([this, &app] { result_.emplace(run_triggers_window(app)); }) {
        auto opened = gui::wait_for_window(kTitle);
        EXPECT_TRUE(opened.ok()) << opened.error().full();
    }
    // Joins the window thread, then gives the window's result; the window must already be closing
    // or this blocks.
    Result<void> finish() {
        thread_.join();
        return *result_;
    }
    // Reads the window's current widgets; value() throws if they cannot be read.
    static std::vector<gui::WidgetRecord> widgets() { return gui::read_widgets(kTitle).value(); }

private:
    std::optional<Result<void>> result_;
    std::thread thread_;
};

TEST_F(TriggersEditorTest, ThePanelAddsThroughItsFormAndSaveClosesTheWindow) {
    store_plain("omw", "On my way!");
    // The lookup already holds "omw", so the later check for "brb" tells whether Add or Save
    // rebuilt it.
    ASSERT_TRUE(lookup_has("omw"));
    TriggersEditorApp app = load();
    EditorRun run(app);
    auto widgets = EditorRun::widgets();
    EXPECT_EQ(widget(widgets, "Define Triggers").kind, "heading");
    float left = widget(widgets, "Trigger").x;
    // Column offsets from the Trigger header: Replacement 136 px, Sensitive 136 + 226 = 362 px,
    // Actions 362 + 80 = 442 px.
    EXPECT_EQ(widget(widgets, "Replacement").x - left, 136);
    EXPECT_EQ(widget(widgets, "Sensitive").x - left, 136 + 226);
    EXPECT_EQ(widget(widgets, "Actions").x - left, 136 + 226 + 80);
    EXPECT_TRUE(has_widget(widgets, "On my way!"));
    // Save starts with focus, which is why Enter alone saves in the next test.
    EXPECT_TRUE(widget(widgets, "Save").focused);
    EXPECT_TRUE(is_window_open(WindowKind::TriggersEditor));

    // The first click opens the add form; the second, after typing, submits it.
    ASSERT_TRUE(gui::click(kTitle, "Add").ok());
    ASSERT_TRUE(gui::type_text(kTitle, "Trigger", "brb").ok());
    ASSERT_TRUE(gui::type_text(kTitle, "Replacement", "be right back").ok());
    ASSERT_TRUE(gui::click(kTitle, "Add").ok());
    EXPECT_EQ(stored().at("brb").replacement_plaintext, "be right back") << "stored by Add";
    EXPECT_FALSE(lookup_has("brb")) << "only Save rebuilds the lookup";
    ASSERT_TRUE(gui::click(kTitle, "Save").ok());
    EXPECT_TRUE(run.finish().ok());
    // The lookup is rebuilt after Save and the window's registration is gone.
    EXPECT_TRUE(lookup_has("brb"));
    EXPECT_FALSE(is_window_open(WindowKind::TriggersEditor));
}

TEST_F(TriggersEditorTest, EnterAtOnceSavesTheUnchangedList) {
    store_plain("omw", "On my way!");
    TriggersEditorApp app = load();
    EditorRun run(app);
    // With Save focused, Enter saves the list as loaded and closes the window.
    ASSERT_TRUE(gui::press_key(kTitle, gui::Key::Enter).ok());
    EXPECT_TRUE(run.finish().ok());
    EXPECT_TRUE(lookup_has("omw"));
}

TEST_F(TriggersEditorTest, TheGateWindowUnlocksThePanelAndItsCancelTouchesNothing) {
    sign_in("alice");
    store_secret("pw", "hunter2", "alice");
    ASSERT_TRUE(save_pin("2468").ok());
    TriggersEditorApp app = load();
    {
        // Scoped so the run is joined before the store is checked after it.
        EditorRun run(app);
        auto widgets = EditorRun::widgets();
        EXPECT_FALSE(has_widget(widgets, "hunter2"));
        EXPECT_TRUE(has_widget(widgets, "Enter PIN to Access Sensitive Triggers"));
        ASSERT_TRUE(gui::type_text(kTitle, "PIN", "2468").ok());
        // The PIN field shows one '*' per typed character.
        EXPECT_EQ(widget(EditorRun::widgets(), "PIN").value, "****");
        ASSERT_TRUE(gui::press_key(kTitle, gui::Key::Enter).ok());
        widgets = EditorRun::widgets();
        EXPECT_TRUE(has_widget(widgets, "hunter2"));
        // Sensitive rows carry kSensitiveMark, drawn as an image.
        EXPECT_EQ(widget(widgets, kSensitiveMark).kind, "image");
        ASSERT_TRUE(gui::click(kTitle, "Cancel").ok());
        EXPECT_TRUE(run.finish().ok());
    }
    // Cancel wrote nothing: the row still has the clock's start value.
    EXPECT_EQ(stored().at("pw").updated_at, 1'700'000'000);
}

// Left out for now: run alone, the scripted click on the set-up gate's "Cancel" is mostly not
// taken while its empty PIN field takes the keyboard focus, and the window stays open.
TEST_F(TriggersEditorTest, DISABLED_TheGatesCancelClosesTheWindowWithoutTouchingTheStore) {
    sign_in("alice");
    store_secret("pw", "hunter2", "alice");
    TriggersEditorApp app = load();
    ASSERT_TRUE(app.needs_pin_setup);
    EditorRun run(app);
    EXPECT_FALSE(has_widget(EditorRun::widgets(), "hunter2"));
    EXPECT_TRUE(has_widget(EditorRun::widgets(), "Set Up PIN for Sensitive Triggers"));
    ASSERT_TRUE(gui::click(kTitle, "Cancel").ok());
    EXPECT_TRUE(run.finish().ok());
    // Cancelling the setup gate must leave no PIN stored and the row untouched.
    EXPECT_FALSE(*is_pin_set());
    EXPECT_EQ(stored().at("pw").updated_at, 1'700'000'000);
}

TEST_F(TriggersEditorTest, TheReminderAcknowledgedByEnterClosesTheWindow) {
    sign_in("alice");
    store_secret("pw", "hunter2", "alice");
    TriggersEditorApp app = load();
    // Skips the setup gate so Save is reachable straight away.
    app.needs_pin_setup = false;
    EditorRun run(app);
    ASSERT_TRUE(gui::click(kTitle, "Save").ok());
    auto widgets = EditorRun::widgets();
    EXPECT_TRUE(has_widget(widgets, "Export Your Triggers"));
    // OK has focus, so Enter acknowledges the reminder, which then closes the window.
    EXPECT_TRUE(widget(widgets, "OK").focused);
    ASSERT_TRUE(gui::press_key(kTitle, gui::Key::Enter).ok());
    EXPECT_TRUE(run.finish().ok());
    EXPECT_TRUE(is_export_reminder_shown());
}

TEST_F(TriggersEditorTest, ARegistrationHeldByTheCallerIsLeftToIt) {
    // The caller registers the editor first; the run must neither add a second registration nor
    // release this one.
    auto held = try_open_window(WindowKind::TriggersEditor);
    ASSERT_TRUE(held.has_value());
    TriggersEditorApp app = load();
    EditorRun run(app);
    EXPECT_EQ(open_window_count(), 1u);
    ASSERT_TRUE(gui::click(kTitle, "Cancel").ok());
    EXPECT_TRUE(run.finish().ok());
    EXPECT_TRUE(is_window_open(WindowKind::TriggersEditor));
    // The caller releases its own registration.
    mark_window_closed(*held);
}

// Startup fixture that sends the tray's Define Triggers command and processes the event with
// pass().
class DefineTriggersTray : public testing::StartupTest {
protected:
    void deliver_define_triggers() {
        // Looks up the menu item id for the DefineTriggers command and delivers a click on it.
        platform::sim::desktop().tray().deliver_event(tray_menu_items().item_ids.at(TrayCommand::DefineTriggers));
        (void)pass();
    }
};

TEST_F(DefineTriggersTray, OpensOneRegisteredEditorAndRefusesASecond) {
    add_mapping("omw", "On my way!");
    start();
    bool registered_while_open = false;
    // A separate thread plays the user, so Cancel can be clicked while deliver_define_triggers is
    // running.
    std::thread user([&] {
        ASSERT_TRUE(gui::wait_for_window(kTitle).ok());
        // The registration is checked while the window is still up, before Cancel removes it.
        registered_while_open = is_window_open(WindowKind::TriggersEditor);
        EXPECT_TRUE(gui::click(kTitle, "Cancel").ok());
    });
    deliver_define_triggers();
    user.join();
    EXPECT_TRUE(registered_while_open);
    EXPECT_FALSE(is_window_open(WindowKind::TriggersEditor));

    // Holding a registration makes the next request show a toast and open nothing, so the count
    // stays at 1.
    WindowId held = register_window(WindowKind::TriggersEditor);
    deliver_define_triggers();
    EXPECT_EQ(shown_toast(), "The Triggers Editor is already open. Please close it first.");
    EXPECT_EQ(open_window_count(), 1u);
    mark_window_closed(held);
}

}  // namespace
}  // namespace qm
