/*
 * Tests configuration loading and storage. load_or_migrate_config reads the flags and mappings
 * from the settings database through the shared, locked database handle. When a legacy config.json
 * is present, it parses the file with parse_legacy_config and moves its contents into the
 * database. The fixture writes that JSON under config_dir(), signs a user in by storing an auth
 * token, and reads settings and stored mappings back under the handle's lock. The cases cover
 * strict legacy parsing, timestamped database copies and their pruning, the corrupt-file and
 * unreadable-file paths, owner-only permissions, a poisoned lock, and the folder layout under app
 * data. Tests that call manual_clock() first can predict the timestamps in file names through
 * stamp().
 */
#include "config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>
#include <set>
#include <sstream>

#include "database.h"
#include "encryption.h"
#include "logging.h"
#include "support/app_data_fixture.h"
#include "support/build_settings.h"
#include "support/time_format.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

class ConfigTest : public testing::AppDataTest {
protected:
    // Creates the folder first, since a test may write the file before anything else has made it.
    void write_json(const std::string& text) {
        fs::create_directories(config_dir());
        std::ofstream(config_dir() / "config.json") << text;
    }

    static std::string read_file(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Formats the manual clock's wall time as YYYYMMDD_HHMMSS, the form used in copy and
    // corrupt-file names; it matches only if manual_clock() was in use during the load.
    std::string stamp() { return format_local_time(manual_clock().wall_now(), "%Y%m%d_%H%M%S"); }

    std::set<std::string> folder_names() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(config_dir())) names.insert(e.path().filename().string());
        return names;
    }

    // Sensitive replacements are encrypted with the signed-in user's key, so a migration of
    // sensitive entries needs this token stored first.
    static void sign_in(const std::string& uid) {
        AuthToken token;
        token.id_token = "id";
        token.uid = uid;
        token.hardware_id = "hw";
        auto lock = database_handle().lock();
        ASSERT_TRUE(store_auth_token(lock->conn(), token));
    }

    static std::string setting(const char* key) {
        auto lock = database_handle().lock();
        return get_setting(lock->conn(), key)->value_or("<none>");
    }

    static std::vector<StoredMapping> stored() {
        auto lock = database_handle().lock();
        return *list_mappings(lock->conn());
    }
};

// The defaults are version 2, both flags on and three mappings, none sensitive; the first
// replacement follows the build's support address.
TEST_F(ConfigTest, DefaultConfigHasThreeOrdinarySamples) {
    Config config = default_config();
    EXPECT_EQ(config.version, 2u);
    EXPECT_TRUE(config.enabled);
    EXPECT_TRUE(config.show_popup);
    ASSERT_EQ(config.mappings.size(), 3u);
    EXPECT_EQ(config.mappings[0].trigger, "zelto");
    EXPECT_EQ(config.mappings[0].replacement, build_settings().support_email);
    EXPECT_EQ(config.mappings[1].replacement, "On my way!");
    EXPECT_EQ(config.mappings[2].replacement, "123 Main Street, Anytown, USA");
    for (const auto& m : config.mappings) EXPECT_FALSE(m.is_sensitive);
}

// Each refusal's message must contain the fragment naming the missing or repeated field, the
// expected type, or the parse error.
TEST_F(ConfigTest, LegacyJsonRefusalsNameTheFieldOrRecord) {
    struct Case {
        const char* json;
        std::string error_part;
    };
    // Repeated keys are refused at the top level and inside each mapping record, even for keys the
    // config does not know.
    const Case cases[] = {
        {R"({"version": 2, "enabled": true})", "missing field `mappings`"},
        {R"({"mappings": [{"trigger": "a", "trigger": "b", "replacement": "c"}]})", "duplicate field `trigger`"},
        {R"({"mappings": [{"trigger": "a"}]})", "missing field `replacement`"},
        {R"(["not", "an", "object"])", "struct Config"},
        {R"({"mappings": ["omw"]})", "struct Mapping"},
        {R"({"mappings": {}})", "expected a sequence"},
        {R"({"version": -1, "mappings": []})", "invalid value: integer `-1`, expected u32"},
        {R"({"mappings": [], "enabled": "yes"})", "expected a boolean"},
        {R"({"mappings": [)", "parse error"},
        {R"({"mappings": [], "enabled": true, "enabled": false})", "duplicate field `enabled`"},
        {R"({"mappings": [], "mappings": []})", "duplicate field `mappings`"},
        {R"({"mappings": [], "other": 1, "other": 2})", "duplicate field `other`"},
        {R"({"mappings": [{"trigger": "a", "replacement": "b", "x": 1, "x": {}}]})", "duplicate field `x`"},
        {R"({"mappings": [{"trigger": "a", "replacement": "b", "is_sensitive": true, "is_sensitive": true}]})",
         "duplicate field `is_sensitive`"},
    };
    for (const auto& c : cases) {
        auto r = parse_legacy_config(c.json);
        ASSERT_FALSE(r.ok()) << c.json;
        EXPECT_THAT(r.error().message(), HasSubstr(c.error_part)) << c.json;
    }
}

TEST_F(ConfigTest, LegacyJsonRepeatsOnlyMatterInTheRecordsOwnKeys) {
    // The values of keys that are not fields are skipped, and never looked into.
    auto config = parse_legacy_config(R"({"other": {"k": 1, "k": 2}, "mappings": [
        {"trigger": "a", "replacement": "b", "extra": [{"k": 1, "k": 2}]}]})");
    ASSERT_TRUE(config.ok()) << config.error().full();
    ASSERT_EQ(config->mappings.size(), 1u);
    EXPECT_EQ(config->mappings[0].replacement, "b");
    // A mapping-shaped object outside the list is no record either.
    EXPECT_TRUE(parse_legacy_config(R"({"mappings": [], "x": [{"trigger": "a", "trigger": "b"}]})").ok());
}

// Absent version, enabled and show_popup take 2, true and true, and unknown keys are dropped.
// config_to_json writes two-space indentation with the keys in order version, mappings, enabled,
// show_popup.
TEST_F(ConfigTest, LegacyJsonDefaultsAndLayout) {
    auto config = parse_legacy_config(
        R"({"mappings": [{"trigger": "pw", "replacement": "x", "is_sensitive": true, "extra": 1}], "other": null})");
    ASSERT_TRUE(config.ok()) << config.error().full();
    EXPECT_EQ(config->version, 2u);
    EXPECT_TRUE(config->enabled);
    EXPECT_TRUE(config->show_popup);
    ASSERT_EQ(config->mappings.size(), 1u);
    EXPECT_TRUE(config->mappings[0].is_sensitive);
    EXPECT_EQ(config_to_json(*config),
              "{\n"
              "  \"version\": 2,\n"
              "  \"mappings\": [\n"
              "    {\n"
              "      \"trigger\": \"pw\",\n"
              "      \"replacement\": \"x\",\n"
              "      \"is_sensitive\": true\n"
              "    }\n"
              "  ],\n"
              "  \"enabled\": true,\n"
              "  \"show_popup\": true\n"
              "}");
}

// Called first so the copy's timestamp can be predicted by stamp() later.
TEST_F(ConfigTest, LoadFromTheStoreReadsFlagsMasksSecretsAndLeavesACopy) {
    manual_clock();
    {
        auto lock = database_handle().lock();
        Connection& conn = lock->conn();
        // "yes" is read back as true and "false" as false, as the checks below show.
        ASSERT_TRUE(set_setting(conn, "enabled", "yes"));
        ASSERT_TRUE(set_setting(conn, "show_popup", "false"));
        ASSERT_TRUE(insert_mapping(conn, {std::nullopt, "omw", 0, "On my way!", std::nullopt, false, std::nullopt}));
        // The sensitive row holds only encrypted bytes; loading masks it as ***SENSITIVE*** and
        // never decrypts it.
        ASSERT_TRUE(insert_mapping(conn, {std::nullopt, "pw", 0, std::nullopt, Bytes{1, 2}, true, std::nullopt}));
    }
    auto config = load_or_migrate_config();
    ASSERT_TRUE(config.ok()) << config.error().full();
    EXPECT_EQ(config->version, 2u);
    EXPECT_TRUE(config->enabled);
    EXPECT_FALSE(config->show_popup);
    std::map<std::string, Mapping> by_trigger;
    for (const auto& m : config->mappings) by_trigger[m.trigger] = m;
    EXPECT_EQ(by_trigger["omw"].replacement, "On my way!");
    EXPECT_EQ(by_trigger["pw"].replacement, "***SENSITIVE***");
    EXPECT_TRUE(by_trigger["pw"].is_sensitive);

    // The copy holds what was written just before it, though that still sits in the write-ahead log.
    fs::path copy = config_dir() / ("config.backup." + stamp() + ".db");
    ASSERT_TRUE(fs::exists(copy));
    // A separate connection on the copy proves that the copy includes writes not yet checkpointed
    // from the log.
    auto conn = std::move(sql::Connection::open(copy)).value();
    EXPECT_EQ(list_mappings(*conn)->size(), 2u);
    EXPECT_EQ(**get_setting(*conn, "show_popup"), "false");
}

// Seven old copies plus this load's copy must leave five: the new copy and the four youngest old
// ones.
TEST_F(ConfigTest, LoadKeepsOnlyTheFiveNewestCopies) {
    manual_clock();
    (void)database_handle();
    auto now = fs::file_time_type::clock::now();
    for (int age = 1; age <= 7; ++age) {
        fs::path p = config_dir() / ("config.backup.2020010" + std::to_string(age) + "_000000.db");
        std::ofstream(p) << "old";
        // The file ending in 01 is the youngest by modification time but the oldest by name; since
        // 01 to 04 survive, pruning goes by modification time, not by name.
        fs::last_write_time(p, now - std::chrono::hours(age));
    }
    // Its name does not end in .db, so pruning leaves it alone.
    std::ofstream(config_dir() / "config.backup.notes.txt") << "kept";
    ASSERT_TRUE(load_or_migrate_config().ok());
    std::vector<std::string> copies;
    for (const auto& c : find_config_backups(config_dir())) copies.push_back(c.path.filename().string());
    EXPECT_THAT(copies, UnorderedElementsAreArray({"config.backup." + stamp() + ".db",
                                                   std::string("config.backup.20200101_000000.db"),
                                                   std::string("config.backup.20200102_000000.db"),
                                                   std::string("config.backup.20200103_000000.db"),
                                                   std::string("config.backup.20200104_000000.db")}));
    EXPECT_TRUE(fs::exists(config_dir() / "config.backup.notes.txt"));
}

// Migration writes two lines to stderr and returns the file's mappings with the version raised to
// 2. It stores the flags as text and encrypts the sensitive replacement with the user's key. It
// renames config.json to config.json.backup.
TEST_F(ConfigTest, MigrationMovesTheFileIntoTheStore) {
    manual_clock();
    sign_in("alice");
    write_json(R"({"version": 1, "enabled": false, "mappings": [
        {"trigger": "omw", "replacement": "On my way!"},
        {"trigger": "pw", "replacement": "hunter2", "is_sensitive": true}]})");
    ::testing::internal::CaptureStderr();
    auto config = load_or_migrate_config();
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(config.ok()) << config.error().full();
    EXPECT_EQ(err,
              "Found existing JSON config. Migrating to encrypted database...\n"
              "Migrated JSON config to encrypted database. Original saved as backup.\n");
    EXPECT_EQ(config->version, 2u);
    EXPECT_FALSE(config->enabled);
    ASSERT_EQ(config->mappings.size(), 2u);
    EXPECT_EQ(config->mappings[1].replacement, "hunter2");

    EXPECT_EQ(setting("enabled"), "false");
    EXPECT_EQ(setting("show_popup"), "true");
    EXPECT_EQ(setting("version"), "2");
    std::map<std::string, StoredMapping> by_trigger;
    for (auto& m : stored()) by_trigger[m.trigger] = m;
    EXPECT_EQ(by_trigger["omw"].replacement_plaintext, "On my way!");
    ASSERT_TRUE(by_trigger["pw"].is_sensitive);
    EXPECT_EQ(decrypt_with_user_key(*by_trigger["pw"].replacement_encrypted, "alice")->str(), "hunter2");

    EXPECT_EQ(folder_names().count("config.json"), 0u);
    EXPECT_EQ(folder_names().count("config.json.backup"), 1u);
    EXPECT_TRUE(find_config_backups(config_dir()).empty());  // the migration makes no database copy
}

// Another connection is writing when the migration starts: the migration waits for it, within
// the store's busy time-out, instead of failing at once.
TEST_F(ConfigTest, MigrationWaitsForAConcurrentWriter) {
    manual_clock();
    sign_in("alice");
    write_json(R"({"version": 1, "mappings": [{"trigger": "omw", "replacement": "On my way!"}]})");
    auto other = std::move(sql::Connection::open(config_dir() / "config.db")).value();
    // BEGIN IMMEDIATE takes the write lock at once, so the migration's writes must wait; the
    // commit comes after 300 ms, which must fall within the store's busy time-out.
    ASSERT_TRUE(other->execute("BEGIN IMMEDIATE"));
    ASSERT_TRUE(set_setting(*other, "theme", "dark"));
    auto writer = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return other->execute("COMMIT").ok();
    });
    ::testing::internal::CaptureStderr();
    auto config = load_or_migrate_config();
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(writer.get());
    ASSERT_TRUE(config.ok()) << config.error().full();
    ASSERT_EQ(stored().size(), 1u);
    // The other connection's setting survives, so the migration added to the store rather than
    // replacing it.
    EXPECT_EQ(setting("theme"), "dark");
    EXPECT_EQ(setting("version"), "2");
}

// A newer version only warns: the returned config keeps version 3, while the stored version
// setting is written as 2.
TEST_F(ConfigTest, NewerFileVersionMigratesAfterAWarning) {
    write_json(R"({"version": 3, "mappings": []})");
    ::testing::internal::CaptureStderr();
    auto config = load_or_migrate_config();
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config->version, 3u);
    EXPECT_THAT(err, HasSubstr("Warning: Config version 3 is newer than supported version 2. Some features may "
                               "not work.\n"));
    EXPECT_EQ(setting("version"), "2");
}

// With no user signed in, the sensitive entry cannot be encrypted, so the whole migration is
// undone. No mappings are stored, enabled keeps the store's true rather than the file's false, and
// config.json stays byte for byte the same.
TEST_F(ConfigTest, FailedMigrationLeavesStoreAndFileAsTheyWere) {
    write_json(R"({"enabled": false, "mappings": [
        {"trigger": "omw", "replacement": "On my way!"},
        {"trigger": "pw", "replacement": "hunter2", "is_sensitive": true}]})");
    std::string before = read_file(config_dir() / "config.json");
    ::testing::internal::CaptureStderr();
    auto config = load_or_migrate_config();
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error().message(), "Cannot import sensitive mapping 'pw': User not authenticated");
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(setting("enabled"), "true");
    EXPECT_EQ(read_file(config_dir() / "config.json"), before);

    // Once the cause is gone, a later load succeeds.
    sign_in("alice");
    ::testing::internal::CaptureStderr();
    auto retry = load_or_migrate_config();
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(retry.ok()) << retry.error().full();
    EXPECT_EQ(stored().size(), 2u);
}

// The file lacks mappings, so it is copied to config.CORRUPTED.<stamp>.json and defaults are used.
// Stored enabled=false becomes true and no mappings are stored, though the returned config has the
// three defaults.
TEST_F(ConfigTest, CorruptFileIsCopiedAsideAndDefaultsAreSaved) {
    manual_clock();
    {
        auto lock = database_handle().lock();
        ASSERT_TRUE(set_setting(lock->conn(), "enabled", "false"));
    }
    write_json(R"({"version": 2, "enabled": true})");
    ::testing::internal::CaptureStderr();
    auto config = load_or_migrate_config();
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(config.ok());
    EXPECT_THAT(err, HasSubstr("JSON config corrupted: missing field `mappings`. Creating backup and using "
                               "defaults.\n"));
    EXPECT_EQ(config->mappings.size(), 3u);
    EXPECT_EQ(setting("enabled"), "true");
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(read_file(config_dir() / ("config.CORRUPTED." + stamp() + ".json")), R"({"version": 2, "enabled": true})");
    // A config.json is still present after the load.
    EXPECT_EQ(folder_names().count("config.json"), 1u);
}

// One unterminated string and one unquoted value; the report must give the parser's position but
// must not echo the replacement text.
TEST_F(ConfigTest, CorruptFileReportNamesThePlaceButShowsNoReplacement) {
    for (const char* text : {R"({"mappings": [{"trigger": "pw", "replacement": "s3cret-Pa55)",
                             R"({"mappings": [{"trigger": "pw", "replacement": s3cret-Pa55}]})"}) {
        write_json(text);
        ::testing::internal::CaptureStderr();
        auto config = load_or_migrate_config();
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(config.ok()) << text;
        EXPECT_THAT(err, HasSubstr("JSON config corrupted: [json.exception.parse_error.101] parse error at line 1, column"));
        EXPECT_THAT(err, Not(HasSubstr("s3cret"))) << err;
    }
}

// Whatever the umask, the folders are the owner's alone and so is every file that holds secrets.
TEST_F(ConfigTest, FoldersAndFilesAreOwnerOnly) {
    // A zero umask means the 0700 and 0600 modes checked below must be set by the code itself, not
    // taken from the process mask.
    mode_t saved = ::umask(0);
    manual_clock();
    // Turns on the debug log, which writes debug.log in the config folder.
    enable_debug_logging();
    (void)database_handle();  // the folders are the program's to make
    ::testing::internal::CaptureStderr();
    write_json(R"({"version": 1, "mappings": [{"trigger": "omw", "replacement": "On my way!"}]})");
    ASSERT_TRUE(load_or_migrate_config().ok());  // migrated: config.db and config.json.backup
    write_json("{");
    ASSERT_TRUE(load_or_migrate_config().ok());  // the corrupt file's copy
    fs::remove(config_dir() / "config.json");
    ASSERT_TRUE(load_or_migrate_config().ok());  // the database's copy
    write_log_line("loaded");
    (void)::testing::internal::GetCapturedStderr();
    ::umask(saved);

    // Only the permission bits, as an int to compare with octal literals.
    auto mode = [](const fs::path& p) { return static_cast<int>(fs::status(p).permissions() & fs::perms::all); };
    // Every folder from config_dir up to, but not including, the app-data root must be 0700.
    for (fs::path folder = config_dir(); folder != app_data(); folder = folder.parent_path())
        EXPECT_EQ(mode(folder), 0700) << folder;
    std::set<std::string> kinds;
    for (const auto& entry : fs::directory_iterator(config_dir())) {
        std::string name = entry.path().filename().string();
        // Cuts each name at the first '.' or '-' after the 7 characters of "config.". For example,
        // config.backup.<stamp>.db gives config.backup, config.db-wal gives config.db,
        // config.json.backup gives config.json, and debug.log has no cut and stays whole.
        kinds.insert(name.substr(0, name.find_first_of(".-", 7)));
        EXPECT_EQ(mode(entry.path()), 0600) << name;
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"config.CORRUPTED", "config.backup", "config.db", "config.json",
                                             "debug.log"}));
}

// A file that cannot be read is not treated as corrupt. The load fails with the cause in full(),
// no corrupt copy is made, no defaults are written (enabled stays false) and the file stays in
// place.
TEST_F(ConfigTest, UnreadableFileFailsTheLoadWithoutCorruptCopyOrDefaults) {
    struct Case {
        const char* name;
        void (*arrange)(const fs::path& json);
        const char* cause;
    };
    const Case cases[] = {
        {"not UTF-8", [](const fs::path& json) { std::ofstream(json) << "{\"mappings\": [{\"trigger\": \"caf\xE9\"}]}"; },
         "stream did not contain valid UTF-8"},
        {"a folder", [](const fs::path& json) { fs::create_directories(json); }, "Is a directory"},
    };
    manual_clock();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto lock = database_handle().lock();
            ASSERT_TRUE(set_setting(lock->conn(), "enabled", "false"));
        }
        fs::path json = config_dir() / "config.json";
        // remove_all also clears a folder left by an earlier pass, since one case makes a
        // directory at this path.
        fs::remove_all(json);
        c.arrange(json);
        ::testing::internal::CaptureStderr();
        auto config = load_or_migrate_config();
        (void)::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(config.ok());
        EXPECT_EQ(config.error().message(), "Failed to read JSON config");
        EXPECT_THAT(config.error().full(), HasSubstr(c.cause));
        EXPECT_EQ(setting("enabled"), "false");
        EXPECT_EQ(folder_names().count("config.CORRUPTED." + stamp() + ".json"), 0u);
        EXPECT_TRUE(fs::exists(json));
    }
}

// Exactly the three flag keys are written, with the version as decimal text.
TEST_F(ConfigTest, SaveConfigSettingsWritesTheThreeKeys) {
    Config config;
    config.enabled = false;
    config.show_popup = false;
    config.version = 7;
    ASSERT_TRUE(save_config_settings(config));
    EXPECT_EQ(setting("enabled"), "false");
    EXPECT_EQ(setting("show_popup"), "false");
    EXPECT_EQ(setting("version"), "7");
}

TEST_F(ConfigTest, PoisonedLockFailsLoadAndSave) {
    database_handle().poison_for_tests();
    // Load and save both report the poisoned lock with this same message.
    const std::string expected = "Failed to acquire database lock: poisoned lock: another task failed inside";
    EXPECT_EQ(load_or_migrate_config().error().message(), expected);
    EXPECT_EQ(save_config_settings(default_config()).error().message(), expected);
}

// The config folder sits under APPDATA and is made on demand; when the known-folder lookup fails,
// project_dirs is empty and path lookups report that error.
TEST_F(ConfigTest, ConfigurationFolderFollowsAppData) {
    EXPECT_EQ(project_dirs()->config_dir, app_data() / "Orvex" / "Quillmate" / "config");
    EXPECT_EQ(*config_json_path(), config_dir() / "config.json");
    EXPECT_EQ(*database_path(), config_dir() / "config.db");
    EXPECT_TRUE(fs::is_directory(config_dir()));
    platform::sim::desktop().shell().set_known_folders_fail(true);
    EXPECT_EQ(project_dirs(), std::nullopt);
    EXPECT_EQ(config_json_path().error().message(), "Failed to determine project directories");
}

}  // namespace
}  // namespace qm
