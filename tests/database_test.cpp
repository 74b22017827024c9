/*
 * Checks the program's settings database: opening creates config.db with a fixed schema and
 * default settings or upgrades an older file in place, a shared handle hands out one locked
 * connection, and free functions store mappings, settings and the sign-in token through that
 * connection. Each test locks a Database, passes the connection to the operations and reads back
 * through them or through raw SQL, while raw() opens a separate connection for preparing old
 * files. Sensitive replacements are encrypted with a key tied to the stored sign-in, and the token
 * with a key tied to the registry's MachineGuid, so failures with either missing or wrong are
 * checked by their exact messages. Under manual_clock the wall time reads 1,700,000,000 seconds,
 * which the expected updated_at values use.
 */
#include "database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "encryption.h"
#include "support/app_data_fixture.h"

namespace qm {
namespace {

using platform::RegistryRoot;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::StartsWith;

// Registry key holding MachineGuid; tests delete that value, retype it as a DWORD or change it to
// make machine-key work fail.
constexpr const char* kCrypto = "SOFTWARE\\Microsoft\\Cryptography";

class DatabaseTest : public testing::AppDataTest {
protected:
    // Opens through open_database rather than the shared handle, recording the error's full text
    // as a test failure when opening fails.
    Database open() {
        auto db = open_database();
        if (!db) ADD_FAILURE() << db.error().full();
        return std::move(db).value();
    }

    std::filesystem::path db_file() const { return config_dir() / "config.db"; }

    // A connection of its own, for setting up old files and reading raw columns.
    std::unique_ptr<sql::Connection> raw() {
        std::filesystem::create_directories(config_dir());
        return std::move(sql::Connection::open(db_file())).value();
    }

    static std::vector<std::string> column_names(Connection& conn, const std::string& table) {
        auto stmt = std::move(conn.prepare("PRAGMA table_info(" + table + ")")).value();
        std::vector<std::string> names;
        while (*stmt->step()) names.push_back(stmt->column_text(1));
        return names;
    }

    // Reads column 0 of the first row only; a query with no row is reported as a failure.
    static std::string text_of(Connection& conn, const std::string& sql) {
        auto stmt = std::move(conn.prepare(sql)).value();
        EXPECT_TRUE(*stmt->step()) << sql;
        return stmt->column_text(0);
    }

    static std::int64_t int_of(Connection& conn, const std::string& sql) {
        auto stmt = std::move(conn.prepare(sql)).value();
        EXPECT_TRUE(*stmt->step()) << sql;
        return stmt->column_int64(0);
    }

    // Builds a token whose id, refresh and email values carry the uid, so tokens for different
    // users differ; created_at comes from the caller so tests can see whether a later store keeps
    // the earlier one.
    static AuthToken token_for(std::string uid, std::int64_t created_at) {
        AuthToken t;
        t.id_token = "id-token-" + uid;
        t.refresh_token = "refresh-" + uid;
        t.email = uid + "@example.com";
        t.uid = std::move(uid);
        t.expires_at = 1'700'003'600;
        t.hardware_id = "hw-1";
        t.created_at = created_at;
        return t;
    }
};

// ---- Schema, opening and migrations ---------------------------------------------------

TEST_F(DatabaseTest, NewFileHasTheExactTablesAndDefaults) {
    // The CREATE statements must match the text stored in sqlite_master exactly, in creation
    // order; sqlite_sequence is left out since SQLite makes it for the AUTOINCREMENT tables. The
    // four default settings come in insertion order, each stamped 1,700,000,000 by the manual
    // clock.
    manual_clock();
    Database db = open();
    auto lock = db.lock();
    Connection& conn = lock->conn();
    auto stmt = std::move(conn.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'table' "
                                       "AND name != 'sqlite_sequence' ORDER BY rowid"))
                    .value();
    std::vector<std::string> statements;
    while (*stmt->step()) statements.push_back(stmt->column_text(1));
    EXPECT_THAT(statements,
                ElementsAre("CREATE TABLE mappings (\n"
                            "    id INTEGER PRIMARY KEY,\n"
                            "    trigger TEXT NOT NULL UNIQUE,\n"
                            "    replacement_type INTEGER DEFAULT 0,\n"
                            "    replacement_data BLOB NOT NULL,\n"
                            "    is_sensitive INTEGER DEFAULT 0,\n"
                            "    created_at INTEGER,\n"
                            "    updated_at INTEGER\n"
                            ")",
                            "CREATE TABLE settings (\n"
                            "    key TEXT PRIMARY KEY,\n"
                            "    value TEXT NOT NULL,\n"
                            "    updated_at INTEGER\n"
                            ")",
                            "CREATE TABLE pin_auth (\n"
                            "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                            "    pin_hash BLOB NOT NULL,\n"
                            "    salt BLOB NOT NULL,\n"
                            "    created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')),\n"
                            "    updated_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))\n"
                            ")",
                            "CREATE TABLE auth_tokens (\n"
                            "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                            "    id_token TEXT NOT NULL,\n"
                            "    refresh_token TEXT NOT NULL DEFAULT '',\n"
                            "    email TEXT NOT NULL,\n"
                            "    uid TEXT NOT NULL,\n"
                            "    expires_at INTEGER NOT NULL,\n"
                            "    hardware_id TEXT NOT NULL,\n"
                            "    last_validation_at INTEGER,\n"
                            "    last_refresh_at INTEGER,\n"
                            "    created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')),\n"
                            "    updated_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))\n"
                            ")"));
    // A new file uses write-ahead logging and has foreign keys on.
    EXPECT_EQ(text_of(conn, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(int_of(conn, "PRAGMA foreign_keys"), 1);
    auto settings = std::move(conn.prepare("SELECT key, value, updated_at FROM settings ORDER BY rowid")).value();
    std::vector<std::string> rows;
    while (*settings->step())
        rows.push_back(settings->column_text(0) + "=" + settings->column_text(1) + "@" +
                       std::to_string(settings->column_int64(2)));
    EXPECT_THAT(rows, ElementsAre("enabled=true@1700000000", "show_popup=true@1700000000", "version=2@1700000000",
                                  "export_reminder_shown=false@1700000000"));
}

// A file made without replacement_type and three of the auth_tokens columns gains them on opening,
// keeps its mapping, token and 'enabled' value, and gets the default settings it lacked.
TEST_F(DatabaseTest, OldFileGainsMissingColumnsAndKeepsItsRowsAndSettings) {
    // The old token is stored as machine-key ciphertext in hex, so loading must decrypt it back to
    // the clear text.
    auto id_hex = to_hex(*encrypt_with_machine_key("old-id-token"));
    {
        auto old = raw();
        ASSERT_TRUE(old->execute(
            "CREATE TABLE mappings (id INTEGER PRIMARY KEY, trigger TEXT NOT NULL UNIQUE, replacement_data BLOB NOT "
            "NULL, is_sensitive INTEGER DEFAULT 0, created_at INTEGER, updated_at INTEGER);"
            "INSERT INTO mappings (trigger, replacement_data, is_sensitive, created_at, updated_at) "
            "VALUES ('omw', CAST('On my way!' AS BLOB), 0, 10, 10);"
            "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at INTEGER);"
            "INSERT INTO settings VALUES ('enabled', 'false', 5);"
            "CREATE TABLE auth_tokens (id INTEGER PRIMARY KEY AUTOINCREMENT, id_token TEXT NOT NULL, email TEXT NOT "
            "NULL, uid TEXT NOT NULL, expires_at INTEGER NOT NULL, hardware_id TEXT NOT NULL, created_at INTEGER NOT "
            "NULL, updated_at INTEGER NOT NULL);"));
        ASSERT_TRUE(old->execute("INSERT INTO auth_tokens (id_token, email, uid, expires_at, hardware_id, created_at, "
                                 "updated_at) VALUES ('" + id_hex + "', 'a@b.c', 'u1', 99, 'hw', 7, 7)"));
    }
    Database db = open();
    {
        auto lock = db.lock();
        Connection& conn = lock->conn();
        // The added columns come after the old ones, in this order.
        EXPECT_THAT(column_names(conn, "mappings"),
                    ElementsAre("id", "trigger", "replacement_data", "is_sensitive", "created_at", "updated_at",
                                "replacement_type"));
        EXPECT_THAT(column_names(conn, "auth_tokens"),
                    ElementsAre("id", "id_token", "email", "uid", "expires_at", "hardware_id", "created_at",
                                "updated_at", "refresh_token", "last_validation_at", "last_refresh_at"));
        auto mappings = *list_mappings(conn);
        ASSERT_EQ(mappings.size(), 1u);
        // The added replacement_type reads as 0 for the old row, and the added refresh_token
        // column loads as an empty token with no validation time.
        EXPECT_EQ(mappings[0].replacement_type, 0);
        EXPECT_EQ(mappings[0].replacement_plaintext, "On my way!");
        auto token = **load_auth_token(conn);
        EXPECT_EQ(token.id_token, "old-id-token");
        EXPECT_EQ(token.refresh_token, "");
        EXPECT_EQ(token.last_validation_at, std::nullopt);
        EXPECT_EQ(token.created_at, 7);
        EXPECT_EQ(**get_setting(conn, "enabled"), "false");
        EXPECT_EQ(**get_setting(conn, "show_popup"), "true");
    }
    // A second opening changes nothing that is already there.
    Database again = open();
    auto lock = again.lock();
    // Four settings rows after both openings: the old 'enabled' plus the three defaults it lacked,
    // none doubled.
    EXPECT_EQ(int_of(lock->conn(), "SELECT COUNT(*) FROM settings"), 4);
    EXPECT_EQ(**get_setting(lock->conn(), "enabled"), "false");
}

// Each case first sets export_reminder_shown to true at time 5, then reopens with the given
// arguments at 1,700,000,100: with --triggers-editor the row is left as it was; otherwise it is
// reset to false and stamped with the new time.
TEST_F(DatabaseTest, ExportReminderIsResetUnlessTheEditorWasAskedFor) {
    struct Case {
        std::vector<std::string> args;
        std::string value;
        std::int64_t updated_at;
    };
    const Case cases[] = {
        {{"quillmate", "--triggers-editor"}, "true", 5},
        {{"quillmate", "--debug"}, "false", 1'700'000'100},
    };
    auto& clock = manual_clock();
    for (const auto& c : cases) {
        {
            Database db = open();
            auto lock = db.lock();
            ASSERT_TRUE((*lock)->execute("UPDATE settings SET value = 'true', updated_at = 5 "
                                      "WHERE key = 'export_reminder_shown'"));
        }
        // The clock moves only after the first opening, so a reset row is told apart from the
        // setup's time 5.
        clock.set_wall(from_unix_seconds(1'700'000'100));
        platform::sim::desktop().process().set_arguments(c.args);
        Database db = open();
        auto lock = db.lock();
        EXPECT_EQ(text_of(lock->conn(), "SELECT value FROM settings WHERE key = 'export_reminder_shown'"), c.value);
        EXPECT_EQ(int_of(lock->conn(), "SELECT updated_at FROM settings WHERE key = 'export_reminder_shown'"),
                  c.updated_at);
    }
}

// Each case breaks one thing and calls database_handle, which must exit with code 1 after writing
// exactly the given lines to stderr; the missing-value case also prints the registry's error code
// first.
TEST_F(DatabaseTest, FailedInitialisationEndsTheProcessWithTheCriticalLine) {
    struct Case {
        const char* name;
        void (*arrange)(const std::filesystem::path& db_file);
        std::string expected_stderr;
    };
    const Case cases[] = {
        {"no MachineGuid",
         [](const std::filesystem::path&) {
             sim_registry().remove_value(RegistryRoot::LocalMachine, kCrypto, "MachineGuid");
         },
         "Failed to read MachineGuid from registry, error: WIN32_ERROR(2)\n"
         "CRITICAL: Failed to initialize database: Failed to read MachineGuid from registry\n"
         "Failed to initialize database: Failed to read MachineGuid from registry\n"},
        {"DWORD MachineGuid",
         [](const std::filesystem::path&) {
             sim_registry().put_dword(RegistryRoot::LocalMachine, kCrypto, "MachineGuid", 1);
         },
         "CRITICAL: Failed to initialize database: MachineGuid is not a string value\n"
         "Failed to initialize database: MachineGuid is not a string value\n"},
        {"file cannot be opened",
         [](const std::filesystem::path& db_file) {
             // A directory at the database file's path makes opening it fail.
             std::filesystem::remove(db_file);
             std::filesystem::create_directories(db_file);
         },
         "CRITICAL: Failed to initialize database: Failed to open database\n"
         "Failed to initialize database: Failed to open database\n"},
        {"no known folders", [](const std::filesystem::path&) { platform::sim::desktop().shell().set_known_folders_fail(true); },
         "CRITICAL: Failed to initialize database: Failed to determine project directories\n"
         "Failed to initialize database: Failed to determine project directories\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT_EXIT runs the block in a child process, so each arrangement leaves the registry,
        // folders and shell of this process as they were for the next case.
        EXPECT_EXIT(
            {
                c.arrange(db_file());
                (void)database_handle();
            },
            ::testing::ExitedWithCode(1), Eq(c.expected_stderr));
    }
}

// Eight threads call database_handle at once; all must lock the same Connection, and the second
// check rules out every slot staying null, which would also give a set of one.
TEST_F(DatabaseTest, ConcurrentFirstCallsShareOneConnection) {
    std::vector<std::thread> threads;
    std::vector<Connection*> seen(8, nullptr);
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] {
            Database db = database_handle();
            auto lock = db.lock();
            seen[i] = &lock->conn();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<Connection*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_NE(seen[0], nullptr);
}

// Once one handle's lock is poisoned, replace_all_mappings reports it under its own prefix, and a
// handle fetched afterwards fails to lock too, so handles share the one lock.
TEST_F(DatabaseTest, PoisonedLockIsReportedByTheOperationsThatLock) {
    Database db = database_handle();
    db.poison_for_tests();
    auto r = replace_all_mappings(db, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Failed to acquire database lock: poisoned lock: another task failed inside");
    EXPECT_FALSE(database_handle().lock().ok());
}

// ---- Store operations -------------------------------------------------------------------

TEST_F(DatabaseTest, SettingsAndCounts) {
    // A key never written reads as no value rather than an error; last_sync_attempt_at keeps whole
    // seconds, so 1,234,567,890 s plus 900 ms is stored as "1234567890", and written settings are
    // stamped 1,700,000,000.
    manual_clock();
    Database db = open();
    auto lock = db.lock();
    Connection& conn = lock->conn();
    EXPECT_EQ(*get_setting(conn, "never_written"), std::nullopt);
    ASSERT_TRUE(set_setting(conn, "menu_rebuild_needed", "true"));
    EXPECT_EQ(**get_setting(conn, "menu_rebuild_needed"), "true");
    ASSERT_TRUE(set_last_sync_status(conn, "conflict"));
    ASSERT_TRUE(set_last_sync_attempt(conn, from_unix_seconds(1'234'567'890) + std::chrono::milliseconds(900)));
    EXPECT_EQ(**get_setting(conn, "last_sync_status"), "conflict");
    EXPECT_EQ(**get_setting(conn, "last_sync_attempt_at"), "1234567890");
    EXPECT_EQ(int_of(conn, "SELECT updated_at FROM settings WHERE key = 'last_sync_status'"), 1'700'000'000);

    // count_pin_rows and has_sensitive_mappings start false on a new file and turn true after one
    // PIN row and one sensitive mapping; mapping_exists matches triggers case-sensitively.
    EXPECT_FALSE(*count_pin_rows(conn));
    EXPECT_FALSE(*has_sensitive_mappings(conn));
    ASSERT_TRUE((*lock)->execute("INSERT INTO pin_auth (pin_hash, salt) VALUES (x'01', x'02')"));
    // A non-sensitive mapping carries its plaintext and no bytes; a sensitive one carries bytes
    // and no plaintext.
    ASSERT_TRUE(insert_mapping(conn, {std::nullopt, "omw", 0, "On my way!", std::nullopt, false, std::nullopt}));
    ASSERT_TRUE(insert_mapping(conn, {std::nullopt, "pw", 0, std::nullopt, Bytes{1, 2, 3}, true, std::nullopt}));
    EXPECT_TRUE(*count_pin_rows(conn));
    EXPECT_TRUE(*has_sensitive_mappings(conn));
    EXPECT_TRUE(*mapping_exists(conn, "omw"));
    EXPECT_FALSE(*mapping_exists(conn, "OMW"));
}

// The mapping written a second later lists first; rows written by hand with odd values are still
// read: type 300 becomes 300 & 0xFF = 44, the text '7' becomes 7, the text 'plaintext' becomes 0,
// invalid UTF-8 plaintext becomes "", and an is_sensitive of 2 counts as not sensitive yet yields
// neither plaintext nor bytes.
TEST_F(DatabaseTest, ListingReadsRowsNewestFirstAndToleratesOddColumns) {
    auto& clock = manual_clock();
    Database db = open();
    auto lock = db.lock();
    Connection& conn = lock->conn();
    EXPECT_TRUE(list_mappings(conn)->empty());
    ASSERT_TRUE(insert_mapping(conn, {std::nullopt, "first", 9, "one", std::nullopt, false, std::nullopt}));
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(insert_mapping(conn, {std::nullopt, "second", 0, std::nullopt, Bytes{7, 7}, true, std::nullopt}));
    ASSERT_TRUE((*lock)->execute(
        "INSERT INTO mappings (trigger, replacement_type, replacement_data, is_sensitive, created_at, updated_at) "
        "VALUES ('wide', 300, CAST('a' AS BLOB), 0, 1, NULL), ('text7', '7', CAST('b' AS BLOB), 0, 2, 2),"
        "('saved', 'plaintext', CAST('c' AS BLOB), 0, 3, 3), ('badutf', NULL, x'ff00', 0, 4, 4),"
        "('odd', 1, CAST('d' AS BLOB), 2, 5, 5)"));
    auto list = *list_mappings(conn);
    ASSERT_EQ(list.size(), 7u);
    EXPECT_EQ(list[0].trigger, "second");
    EXPECT_TRUE(list[0].is_sensitive);
    EXPECT_EQ(list[0].replacement_encrypted, (Bytes{7, 7}));
    EXPECT_EQ(list[0].replacement_plaintext, std::nullopt);
    EXPECT_EQ(list[0].updated_at, 1'700'000'001);
    EXPECT_EQ(list[1].trigger, "first");
    EXPECT_EQ(list[1].replacement_type, 9);
    EXPECT_EQ(list[1].replacement_plaintext, "one");
    std::map<std::string, StoredMapping> by_trigger;
    for (auto& m : list) by_trigger[m.trigger] = m;
    EXPECT_EQ(by_trigger["wide"].replacement_type, 300 & 0xFF);
    EXPECT_EQ(by_trigger["wide"].updated_at, std::nullopt);
    EXPECT_EQ(by_trigger["text7"].replacement_type, 7);
    EXPECT_EQ(by_trigger["saved"].replacement_type, 0);
    EXPECT_EQ(by_trigger["badutf"].replacement_plaintext, "");
    EXPECT_FALSE(by_trigger["odd"].is_sensitive);
    EXPECT_EQ(by_trigger["odd"].replacement_plaintext, std::nullopt);
    EXPECT_EQ(by_trigger["odd"].replacement_encrypted, std::nullopt);

    // A NULL is_sensitive, unlike the other odd values here, makes the whole listing fail.
    ASSERT_TRUE((*lock)->execute("UPDATE mappings SET is_sensitive = NULL WHERE trigger = 'odd'"));
    EXPECT_EQ(list_mappings(conn).error().message(), "Failed to parse mapping");
}

// A sensitive mapping needs encrypted bytes, a non-sensitive one needs plaintext, and a trigger
// already stored is refused by the UNIQUE column; none of the refusals adds a row.
TEST_F(DatabaseTest, InsertMappingRefusals) {
    Database db = open();
    auto lock = db.lock();
    Connection& conn = lock->conn();
    struct Case {
        StoredMapping mapping;
        std::string error;
    };
    const Case cases[] = {
        {{std::nullopt, "s", 0, "clear", std::nullopt, true, std::nullopt}, "Sensitive mapping missing encrypted data"},
        {{std::nullopt, "o", 0, std::nullopt, Bytes{1}, false, std::nullopt},
         "Non-sensitive mapping missing plaintext data"},
        {{std::nullopt, "dup", 0, "again", std::nullopt, false, std::nullopt}, "Failed to insert mapping"},
    };
    ASSERT_TRUE(insert_mapping(conn, {std::nullopt, "dup", 0, "first", std::nullopt, false, std::nullopt}));
    for (const auto& c : cases) EXPECT_EQ(insert_mapping(conn, c.mapping).error().message(), c.error);
    EXPECT_EQ(list_mappings(conn)->size(), 1u);
}

// Signed in as alice, the sensitive row is stored encrypted: "1234" is 4 bytes and the blob is 4 +
// 28 = 32, the same 28 extra bytes that make an empty refresh token 56 hex digits; the format code
// 1 is kept and the old row is gone.
TEST_F(DatabaseTest, ReplaceAllKeepsFormatCodesAndEncryptsSensitiveRows) {
    Database db = database_handle();
    {
        auto lock = db.lock();
        ASSERT_TRUE(store_auth_token(lock->conn(), token_for("alice", 1)));
        ASSERT_TRUE(insert_mapping(lock->conn(), {std::nullopt, "old", 0, "gone", std::nullopt, false, std::nullopt}));
    }
    std::vector<EditorRow> rows = {{std::nullopt, "rtf", "{\\rtf1 hi}", false, 1},
                                   {std::nullopt, "pin", "1234", true, 0}};
    ASSERT_TRUE(replace_all_mappings(db, rows));
    auto lock = db.lock();
    auto list = *list_mappings(lock->conn());
    ASSERT_EQ(list.size(), 2u);
    std::map<std::string, StoredMapping> by_trigger;
    for (auto& m : list) by_trigger[m.trigger] = m;
    EXPECT_EQ(by_trigger["rtf"].replacement_type, 1);
    EXPECT_EQ(by_trigger["rtf"].replacement_plaintext, "{\\rtf1 hi}");
    ASSERT_TRUE(by_trigger["pin"].is_sensitive);
    EXPECT_EQ(by_trigger["pin"].replacement_encrypted->size(), 4u + 28u);
    EXPECT_EQ(mapping_replacement_text(lock->conn(), by_trigger["pin"])->str(), "1234");
}

// An empty list removes every mapping and deletes the sample_triggers_initialized setting outright
// rather than setting it false.
TEST_F(DatabaseTest, ReplaceAllWithEmptyListClearsRowsAndSampleFlag) {
    Database db = database_handle();
    {
        auto lock = db.lock();
        ASSERT_TRUE(set_setting(lock->conn(), "sample_triggers_initialized", "true"));
        ASSERT_TRUE(insert_mapping(lock->conn(), {std::nullopt, "a", 0, "b", std::nullopt, false, std::nullopt}));
    }
    ASSERT_TRUE(replace_all_mappings(db, {}));
    auto lock = db.lock();
    EXPECT_TRUE(list_mappings(lock->conn())->empty());
    EXPECT_EQ(*get_setting(lock->conn(), "sample_triggers_initialized"), std::nullopt);
}

// Either failure must leave the table as before, with the "keep" row and its type 3, and no
// transaction open; in the first case the row "fine", given before the failing one, is not kept
// either.
TEST_F(DatabaseTest, FailedReplaceAllChangesNothing) {
    struct Case {
        const char* name;
        std::vector<EditorRow> rows;
        std::string error;
    };
    const Case cases[] = {
        {"sensitive row, nobody signed in",
         {{std::nullopt, "fine", "x", false, 0}, {std::nullopt, "secret", "y", true, 0}},
         "Cannot encrypt sensitive trigger 'secret': User not authenticated"},
        {"same trigger twice",
         {{std::nullopt, "twice", "x", false, 0}, {std::nullopt, "twice", "y", false, 0}},
         "UNIQUE constraint failed: mappings.trigger"},
    };
    Database db = database_handle();
    {
        auto lock = db.lock();
        ASSERT_TRUE(insert_mapping(lock->conn(), {std::nullopt, "keep", 3, "me", std::nullopt, false, std::nullopt}));
        ASSERT_TRUE(set_setting(lock->conn(), "sample_triggers_initialized", "true"));
    }
    for (const auto& c : cases) {
        auto r = replace_all_mappings(db, c.rows);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message(), c.error) << c.name;
        auto lock = db.lock();
        auto list = *list_mappings(lock->conn());
        ASSERT_EQ(list.size(), 1u) << c.name;
        EXPECT_EQ(list[0].trigger, "keep");
        EXPECT_EQ(list[0].replacement_type, 3);
        EXPECT_FALSE((*lock)->in_transaction());
    }
}

// Importing differs from replacing: rows stored before a failing entry stay, as the two rows left
// after the first failure show.
TEST_F(DatabaseTest, ImportedRecordsAreStoredAndSensitiveOnesNeverInClear) {
    Database db = database_handle();
    auto lock = db.lock();
    Connection& conn = lock->conn();
    // Without a sign-in: ordinary and already encrypted records go in; a sensitive clear one stops.
    auto blob = *encrypt_with_user_key("s3cret", "alice");
    // Upper-case hex must be accepted and stored as the same bytes.
    std::string upper_hex = to_hex(blob);
    for (auto& ch : upper_hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::vector<ExportMappingEntry> entries = {
        {"plain", "text", std::nullopt, 4, false, std::nullopt, "2025-01-01T00:00:00+00:00"},
        {"enc", std::nullopt, upper_hex, 0, true, true, std::nullopt},
        {"clear-secret", "hunter2", std::nullopt, 0, true, std::nullopt, std::nullopt},
    };
    EXPECT_EQ(insert_imported_mappings(conn, entries).error().message(),
              "Cannot encrypt sensitive trigger 'clear-secret': User not authenticated");
    EXPECT_EQ(list_mappings(conn)->size(), 2u);

    // Once alice is signed in, the clear sensitive entry is encrypted on import and keeps no
    // plaintext.
    ASSERT_TRUE(store_auth_token(conn, token_for("alice", 1)));
    ASSERT_TRUE(insert_imported_mappings(conn, {entries[2]}));
    std::map<std::string, StoredMapping> by_trigger;
    auto stored = *list_mappings(conn);
    for (auto& m : stored) by_trigger[m.trigger] = m;
    EXPECT_EQ(by_trigger["plain"].replacement_type, 4);
    EXPECT_EQ(by_trigger["enc"].replacement_encrypted, blob);
    ASSERT_TRUE(by_trigger["clear-secret"].is_sensitive);
    EXPECT_EQ(mapping_replacement_text(conn, by_trigger["clear-secret"])->str(), "hunter2");
    EXPECT_EQ(by_trigger["clear-secret"].replacement_plaintext, std::nullopt);

    struct Case {
        ExportMappingEntry entry;
        std::string error;
    };
    // "abc" is three hex digits, an odd count, so it cannot form bytes; an entry with neither
    // plaintext nor sensitive bytes is refused, and "plain" already exists, so its insert fails.
    const Case refusals[] = {
        {{"badhex", std::nullopt, "abc", 0, true, true, std::nullopt},
         "Invalid replacement_encrypted hex for sensitive mapping"},
        {{"nothing", std::nullopt, std::nullopt, 0, false, std::nullopt, std::nullopt},
         "Invalid mapping for trigger 'nothing': must have replacement_plaintext or (is_sensitive and "
         "replacement_encrypted)"},
        {{"plain", "again", std::nullopt, 0, false, std::nullopt, std::nullopt}, "Failed to insert mapping"},
    };
    for (const auto& c : refusals) EXPECT_EQ(insert_imported_mappings(conn, {c.entry}).error().message(), c.error);
}

// A sensitive row without bytes is refused before any token is looked up; with bytes, decryption
// needs a stored token, bob's token cannot open a blob made for alice, and an id_token that is not
// hex keeps the token from loading at all.
TEST_F(DatabaseTest, MappingReplacementTextFailures) {
    Database db = database_handle();
    auto lock = db.lock();
    Connection& conn = lock->conn();
    auto blob = *encrypt_with_user_key("x", "alice");
    StoredMapping no_plain{std::nullopt, "a", 0, std::nullopt, std::nullopt, false, std::nullopt};
    StoredMapping no_blob{std::nullopt, "b", 0, std::nullopt, std::nullopt, true, std::nullopt};
    StoredMapping sensitive{std::nullopt, "c", 0, std::nullopt, blob, true, std::nullopt};
    EXPECT_EQ(mapping_replacement_text(conn, no_plain).error().message(), "Non-sensitive mapping missing plaintext data");
    EXPECT_EQ(mapping_replacement_text(conn, no_blob).error().message(), "No encrypted data for sensitive mapping");
    EXPECT_EQ(mapping_replacement_text(conn, sensitive).error().message(), "No auth token available for decryption");
    ASSERT_TRUE(store_auth_token(conn, token_for("bob", 1)));
    EXPECT_THAT(mapping_replacement_text(conn, sensitive).error().message(), StartsWith("Failed to decrypt data: "));
    ASSERT_TRUE((*lock)->execute("UPDATE auth_tokens SET id_token = 'zz'"));
    EXPECT_EQ(mapping_replacement_text(conn, sensitive).error().message(), "Failed to get auth token for decryption");
}

// ---- The stored sign-in -----------------------------------------------------------------

TEST_F(DatabaseTest, StoredSignInRoundTripsEncryptedUnderTheMachineKey) {
    manual_clock();
    Database db = database_handle();
    auto lock = db.lock();
    Connection& conn = lock->conn();
    EXPECT_EQ(*load_auth_token(conn), std::nullopt);
    AuthToken token = token_for("alice", 1'699'000'000);
    token.refresh_token = "";
    token.last_validation_at = 1'700'000'050;
    ASSERT_TRUE(store_auth_token(conn, token));

    auto loaded = **load_auth_token(conn);
    EXPECT_EQ(loaded.id_token, token.id_token);
    EXPECT_EQ(loaded.refresh_token, "");
    EXPECT_EQ(loaded.email, token.email);
    EXPECT_EQ(loaded.uid, "alice");
    EXPECT_EQ(loaded.expires_at, token.expires_at);
    EXPECT_EQ(loaded.hardware_id, "hw-1");
    EXPECT_EQ(loaded.last_validation_at, 1'700'000'050);
    EXPECT_EQ(loaded.last_refresh_at, std::nullopt);
    EXPECT_EQ(loaded.created_at, 1'699'000'000);

    // Read raw, both tokens are lower-case hex of machine-key ciphertext, and only one row exists.
    std::string id_hex = text_of(conn, "SELECT id_token FROM auth_tokens");
    std::string refresh_hex = text_of(conn, "SELECT refresh_token FROM auth_tokens");
    EXPECT_EQ(refresh_hex.size(), 56u);  // the empty token is encrypted too
    EXPECT_EQ(id_hex, to_hex(*from_hex(id_hex)));  // lower-case hexadecimal
    EXPECT_EQ(decrypt_with_machine_key(*from_hex(id_hex))->str(), token.id_token);
    EXPECT_EQ(int_of(conn, "SELECT updated_at FROM auth_tokens"), 1'700'000'000);
    EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM auth_tokens"), 1);

    ASSERT_TRUE(delete_auth_token(conn));
    EXPECT_EQ(*load_auth_token(conn), std::nullopt);
}

// A later store for the same uid keeps the first created_at; a different uid brings its own, as
// does any store after the row is deleted.
TEST_F(DatabaseTest, CreatedAtIsKeptOnlyForTheSameUser) {
    Database db = database_handle();
    auto lock = db.lock();
    Connection& conn = lock->conn();
    auto created = [&conn] { return (*load_auth_token(conn))->created_at; };
    ASSERT_TRUE(store_auth_token(conn, token_for("alice", 100)));
    ASSERT_TRUE(store_auth_token(conn, token_for("alice", 200)));
    EXPECT_EQ(created(), 100);
    ASSERT_TRUE(store_auth_token(conn, token_for("bob", 300)));
    EXPECT_EQ(created(), 300);
    ASSERT_TRUE(delete_auth_token(conn));
    ASSERT_TRUE(store_auth_token(conn, token_for("bob", 400)));
    EXPECT_EQ(created(), 400);
}

// The refusing trigger makes the insert fail inside the replace; the old sign-in must survive and
// no transaction stay open, so whatever the replace did before the insert was undone, and full()
// joins the context with the trigger's message.
TEST_F(DatabaseTest, FailedInsertKeepsTheStoredSignIn) {
    Database db = database_handle();
    auto lock = db.lock();
    Connection& conn = lock->conn();
    ASSERT_TRUE(store_auth_token(conn, token_for("alice", 100)));
    ASSERT_TRUE((*lock)->execute("CREATE TRIGGER refuse BEFORE INSERT ON auth_tokens "
                              "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    auto r = store_auth_token(conn, token_for("bob", 200));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "Failed to store auth token: disk full");
    EXPECT_EQ((*load_auth_token(conn))->uid, "alice");
    EXPECT_FALSE((*lock)->in_transaction());
}

// Each corruption is tried in turn: non-hex refresh text fails decoding, valid hex that is not
// ciphertext fails decryption, and with the good refresh text restored a non-hex ID token fails
// decoding.
TEST_F(DatabaseTest, UnreadableStoredSignInFailsTheLoadAndIsKept) {
    Database db = database_handle();
    auto lock = db.lock();
    Connection& conn = lock->conn();
    ASSERT_TRUE(store_auth_token(conn, token_for("alice", 100)));
    std::string good_refresh = text_of(conn, "SELECT refresh_token FROM auth_tokens");
    struct Case {
        std::string sql;
        std::string error;
    };
    const Case cases[] = {
        {"UPDATE auth_tokens SET refresh_token = 'xyz'", "Failed to decode encrypted refresh token"},
        {"UPDATE auth_tokens SET refresh_token = '00112233'", "Failed to decrypt refresh token"},
        {"UPDATE auth_tokens SET refresh_token = '" + good_refresh + "', id_token = 'abc'",
         "Failed to decode encrypted ID token"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE((*lock)->execute(c.sql));
        EXPECT_EQ(load_auth_token(conn).error().message(), c.error);
    }
    // A database from another machine: its machine key differs.
    // Nor can it be replaced before it is deleted: the replace reads it first.
    EXPECT_EQ(store_auth_token(conn, token_for("alice", 100)).error().message(), "Failed to check for existing token");
    // Only after the row is deleted can a new token be stored.
    ASSERT_TRUE((*lock)->execute("DELETE FROM auth_tokens"));
    ASSERT_TRUE(store_auth_token(conn, token_for("alice", 100)));
    // Changing MachineGuid changes the machine key, so the ID token stored under the old key no
    // longer decrypts, and the failed load leaves the row in place.
    sim_registry().put_string(RegistryRoot::LocalMachine, kCrypto, "MachineGuid", "another-machine");
    EXPECT_EQ(load_auth_token(conn).error().message(), "Failed to decrypt ID token");
    EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM auth_tokens"), 1);
}

}  // namespace
}  // namespace qm
