/*
 * Loads the configuration from one of two sources. When config.json is present, it is read and
 * parsed, then written into the store in a single immediate transaction, and renamed aside.
 * Otherwise the settings and mappings are read from the store, and a timestamped copy of the
 * database is left behind, with older copies pruned. Sensitive replacements are encrypted with the
 * signed-in user's key when imported, and appear only as a placeholder in a Config loaded from the
 * store. Every store access goes through the shared handle from database_handle and holds its lock
 * for the whole step.
 */
#include "config.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <system_error>

#include "database.h"
#include "encryption.h"
#include "platform/platform.h"
#include "support/build_settings.h"
#include "support/private_files.h"
#include "support/json.h"
#include "support/time_format.h"
#include "support/utf.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// Used both for the names of database copies and for corrupt-file copies, so names made in the
// same second collide.
constexpr const char* kStampFormat = "%Y%m%d_%H%M%S";
// Copies beyond the five newest by last write time are deleted after each successful copy.
constexpr std::size_t kKeptDatabaseCopies = 5;

const char* flag_text(bool value) { return value ? "true" : "false"; }

// "false" is the only text that switches a flag off; anything else, or no value, leaves it on.
bool flag_from_setting(const std::optional<std::string>& value) { return !(value && *value == "false"); }

// --- The JSON form of Config -------------------------------------------------------------

Error invalid_type(const Json& value, std::string_view expected) {
    // The message names the JSON type found, then what the field needed, as in "invalid type:
    // string, expected a boolean".
    return make_error("invalid type: {}, expected {}", json_type_name(value), expected);
}

// An absent key yields the fallback. A present key must be a JSON boolean, so the string "true" is
// refused rather than read as true.
Result<bool> read_bool(const Json& object, const char* key, bool fallback) {
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    if (!it->is_boolean()) return invalid_type(*it, "a boolean");
    return it->get<bool>();
}

// The field is required. An absent key and a non-string value are both errors.
Result<std::string> read_string(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return make_error("missing field `{}`", key);
    if (!it->is_string()) return invalid_type(*it, "a string");
    return it->get<std::string>();
}

// An absent version means the current one. Unsigned values up to 4294967295 are accepted. A
// negative integer such as -1 gets the "invalid value" error, and a non-integer such as 1.5 gets
// "invalid type".
Result<std::uint32_t> read_version(const Json& object) {
    auto it = object.find("version");
    if (it == object.end()) return kConfigVersion;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
        return static_cast<std::uint32_t>(it->get<std::uint64_t>());
    if (it->is_number_integer()) return make_error("invalid value: integer `{}`, expected u32", it->dump());
    return invalid_type(*it, "u32");
}

// trigger and replacement are required, while is_sensitive defaults to false. The first bad field
// fails the mapping, which fails the whole parse.
Result<Mapping> deserialize_legacy_mapping(const Json& value) {
    if (!value.is_object()) return invalid_type(value, "struct Mapping");
    Mapping m;
    auto trigger = read_string(value, "trigger");
    if (!trigger) return trigger.error();
    auto replacement = read_string(value, "replacement");
    if (!replacement) return replacement.error();
    auto sensitive = read_bool(value, "is_sensitive", false);
    if (!sensitive) return sensitive.error();
    return Mapping{std::move(*trigger), std::move(*replacement), *sensitive};
}

// --- Database copies -----------------------------------------------------------------------

// Copies the live database (write-ahead log included) to "config.backup.{stamp}.db". The copy is
// written under a temporary name first, so a failed copy never looks like a finished one.
bool copy_database(Connection& conn, const fs::path& folder) {
    fs::path target = folder / fmt::format("config.backup.{}.db", format_local_now(kStampFormat));
    fs::path partial = target;
    partial += ".partial";
    std::error_code ec;
    // Clears a partial file left behind by an earlier run that stopped mid-copy.
    fs::remove(partial, ec);
    // Created private and empty first: the backup would make it with the umask's mode.
    if (!ensure_private_file(partial) || !conn.backup_to(partial)) {
        fs::remove(partial, ec);
        return false;
    }
    // If the rename fails, the partial file is deleted and false is returned, so no
    // finished-looking copy exists.
    fs::rename(partial, target, ec);
    if (ec) fs::remove(partial, ec);
    return !ec;
}

void prune_database_copies(const fs::path& folder) {
    // Uses find_config_backups, so ".partial" files never match the ".db" ending and are never
    // pruned here.
    auto copies = find_config_backups(folder);
    // Newest first. The stable sort keeps listing order among copies with equal times. With eight
    // copies, indices 5, 6 and 7 are removed. Removal errors are ignored.
    std::stable_sort(copies.begin(), copies.end(),
                     [](const ConfigBackup& a, const ConfigBackup& b) { return a.last_write > b.last_write; });
    std::error_code ec;
    for (std::size_t i = kKeptDatabaseCopies; i < copies.size(); ++i) fs::remove(copies[i].path, ec);
}

// --- The two paths of the load -------------------------------------------------------------

std::vector<Mapping> mappings_for_config(const std::vector<StoredMapping>& stored) {
    // Sensitive mappings get the placeholder instead of any text, so no secret reaches Config. A
    // plain mapping without stored text gets an empty replacement.
    std::vector<Mapping> out;
    out.reserve(stored.size());
    for (const auto& m : stored) {
        if (m.is_sensitive) out.push_back({m.trigger, kSensitivePlaceholder, true});
        else out.push_back({m.trigger, m.replacement_plaintext.value_or(""), false});
    }
    return out;
}

// Holds the lock across the reads and the copy, so no other writer changes the file while it is
// being backed up. A missing setting reads as on, through flag_from_setting.
Result<Config> load_from_database() {
    Database db = database_handle();
    auto lock = db.lock();
    if (!lock) return lock_error(lock.error());
    Connection& conn = lock->conn();
    Config config;
    auto enabled = get_setting(conn, "enabled");
    if (!enabled) return enabled.error();
    auto show_popup = get_setting(conn, "show_popup");
    if (!show_popup) return show_popup.error();
    auto stored = list_mappings(conn);
    if (!stored) return stored.error();
    config.enabled = flag_from_setting(*enabled);
    config.show_popup = flag_from_setting(*show_popup);
    config.mappings = mappings_for_config(*stored);
    // The copy and its pruning never fail the load.
    if (auto path = database_path(); path && copy_database(conn, path->parent_path()))
        prune_database_copies(path->parent_path());
    return config;
}

// A plain mapping is stored as clear text. A sensitive one needs the uid of a stored sign-in and
// is stored only as the ciphertext from encrypt_with_user_key.
Result<StoredMapping> migrated_mapping(const Mapping& mapping, const std::optional<std::string>& uid) {
    StoredMapping stored;
    stored.trigger = mapping.trigger;
    if (!mapping.is_sensitive) {
        stored.replacement_plaintext = mapping.replacement;
        return stored;
    }
    if (!uid) return make_error("Cannot import sensitive mapping '{}': User not authenticated", mapping.trigger);
    auto blob = encrypt_with_user_key(mapping.replacement, *uid);
    if (!blob) return blob.error().wrap("Failed to encrypt sensitive mapping during import");
    stored.is_sensitive = true;
    stored.replacement_encrypted = std::move(*blob);
    return stored;
}

Result<void> insert_migrated_mappings(Connection& conn, const Config& config) {
    std::optional<std::string> uid;
    // A failed or empty token load leaves uid unset. Only a sensitive mapping then fails the
    // import.
    if (auto token = load_auth_token(conn); token && *token) uid = (*token)->uid;
    for (const auto& mapping : config.mappings) {
        auto stored = migrated_mapping(mapping, uid);
        if (!stored) return stored.error();
        // The first failed insert stops the import. A repeated trigger fails here because the
        // trigger column is UNIQUE.
        if (auto id = insert_mapping(conn, *stored); !id) return id.error();
    }
    return {};
}

// Inserts and setting writes commit together: a failed migration leaves the store as it was.
// It reads before it writes, so it takes the write lock first and waits for another writer.
Result<void> write_migrated_config(Connection& conn, const Config& config) {
    auto tx = sql::Transaction::begin_immediate(conn);
    if (!tx) return tx.error().wrap("Failed to begin migration");
    if (auto r = insert_migrated_mappings(conn, config); !r) return r;
    // Each write runs only if the previous one succeeded. The first error is what gets returned.
    Result<void> r = set_setting(conn, "enabled", flag_text(config.enabled));
    if (r) r = set_setting(conn, "show_popup", flag_text(config.show_popup));
    if (r) r = set_setting(conn, "version", std::to_string(kConfigVersion));
    if (!r) return r;
    return tx->commit().context("Failed to commit migration");
}

// The copy's failure is ignored. Only the default settings are written to the store, while the
// returned Config also carries the default mappings.
Result<Config> use_defaults_for_corrupt_file(const fs::path& json_path, const Error& parse_error) {
    std::fprintf(stderr, "JSON config corrupted: %s. Creating backup and using defaults.\n",
                 parse_error.full().c_str());
    (void)copy_private_file(json_path, json_path.parent_path() /
                                           fmt::format("config.CORRUPTED.{}.json", format_local_now(kStampFormat)));
    Config defaults = default_config();
    if (auto r = save_config_settings(defaults); !r) return r.error();
    return defaults;
}

// A read that fails part-way (a folder in the file's place, an I/O error) or bytes that are not
// UTF-8 are read errors, not a corrupt file: the file is neither copied aside nor replaced by defaults.
Result<Config> migrate_json_config(const fs::path& json_path) {
    std::fputs("Found existing JSON config. Migrating to encrypted database...\n", stderr);
    auto text = read_text_file(json_path);
    if (!text) return text.error().wrap("Failed to read JSON config");
    auto parsed = parse_legacy_config(*text);
    // Only a parse failure counts as corruption. A read failure has already returned above.
    if (!parsed) return use_defaults_for_corrupt_file(json_path, parsed.error());
    Config config = std::move(*parsed);
    while (config.version < kConfigVersion) ++config.version;
    if (config.version > kConfigVersion)
        std::fprintf(stderr, "Warning: Config version %u is newer than supported version %u. Some features may not work.\n",
                     config.version, kConfigVersion);
    Database db = database_handle();
    auto lock = db.lock();
    if (!lock) return lock_error(lock.error());
    // The store is written before the rename, so a failed write leaves config.json in place to be
    // migrated on the next start.
    if (auto r = write_migrated_config(lock->conn(), config); !r) return r.error();
    fs::path moved = json_path;
    // "config.json" becomes "config.json.backup".
    moved.replace_extension("json.backup");
    std::error_code ec;
    fs::rename(json_path, moved, ec);
    if (!ec) fs::permissions(moved, fs::perms::owner_read | fs::perms::owner_write, ec);  // it holds the replacements
    std::fputs("Migrated JSON config to encrypted database. Original saved as backup.\n", stderr);
    return config;
}

}  // namespace

Result<std::string> read_text_file(const fs::path& path) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    // errno from the failed fopen gives the message, for example "No such file or directory".
    if (!file) return Error(std::error_code(errno, std::generic_category()).message());
    std::string text;
    char buffer[16 * 1024];
    std::size_t size = 0;
    while ((size = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, size);
    if (std::ferror(file.get())) return Error(std::error_code(errno, std::generic_category()).message());
    if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8");
    return text;
}

std::optional<ProjectDirs> project_dirs() {
    auto roaming = platform::shell().roaming_app_data();
    if (!roaming) return std::nullopt;
    // The configuration folder lies three levels below the roaming application-data folder.
    return ProjectDirs{*roaming / "Orvex" / "Quillmate" / "config"};
}

Result<fs::path> ensure_config_dir() {
    auto dirs = project_dirs();
    if (!dirs) return Error("Failed to determine project directories");
    // The folder is created with private permissions. An existing folder is returned as is.
    if (auto made = create_private_directories(dirs->config_dir); !made)
        return made.error().wrap("Failed to create config directory");
    return dirs->config_dir;
}

Result<fs::path> config_json_path() {
    auto dir = ensure_config_dir();
    if (!dir) return dir.error();
    return *dir / "config.json";
}

// Flags on and version current, from Config's defaults, plus three plain sample mappings. The
// first takes its text from the build settings.
Config default_config() {
    Config config;
    config.mappings = {
        {"zelto", build_settings().support_email, false},
        {"omw", "On my way!", false},
        {"addr", "123 Main Street, Anytown, USA", false},
    };
    return config;
}

Result<Config> load_or_migrate_config() {
    auto json_path = config_json_path();
    if (!json_path) return json_path.error();
    std::error_code ec;
    bool present = fs::exists(*json_path, ec);
    // A file whose presence cannot be told is read, so its read error is what gets reported.
    if (present || (ec && ec != std::errc::no_such_file_or_directory)) return migrate_json_config(*json_path);
    return load_from_database();
}

// Mappings are not touched. The three writes are not in one transaction, so a failure can leave
// the earlier ones applied.
Result<void> save_config_settings(const Config& config) {
    Database db = database_handle();
    auto lock = db.lock();
    if (!lock) return lock_error(lock.error());
    Connection& conn = lock->conn();
    Result<void> r = set_setting(conn, "enabled", flag_text(config.enabled));
    if (r) r = set_setting(conn, "show_popup", flag_text(config.show_popup));
    if (r) r = set_setting(conn, "version", std::to_string(config.version));
    return r;
}

// version defaults to the current one, mappings is required and must be an array, and enabled and
// show_popup default to true. Mappings keep their order in the file.
Result<Config> parse_legacy_config(std::string_view json) {
    // A repeated key is refused in the file's object and in each mapping, not inside the values
    // of other keys, which are skipped unread.
    static const JsonRecord mapping_record{};
    static const JsonRecord config_record{{{"mappings", &mapping_record}}};
    auto parsed = parse_json_record(json, config_record);
    if (!parsed) return parsed.error();
    const Json& root = *parsed;
    if (!root.is_object()) return invalid_type(root, "struct Config");
    Config config;
    auto version = read_version(root);
    if (!version) return version.error();
    config.version = *version;
    auto list = root.find("mappings");
    if (list == root.end()) return Error("missing field `mappings`");
    if (!list->is_array()) return invalid_type(*list, "a sequence");
    for (const auto& item : *list) {
        auto mapping = deserialize_legacy_mapping(item);
        if (!mapping) return mapping.error();
        config.mappings.push_back(std::move(*mapping));
    }
    auto enabled = read_bool(root, "enabled", true);
    if (!enabled) return enabled.error();
    auto show_popup = read_bool(root, "show_popup", true);
    if (!show_popup) return show_popup.error();
    config.enabled = *enabled;
    config.show_popup = *show_popup;
    return config;
}

std::string config_to_json(const Config& config) {
    OrderedJson mappings = OrderedJson::array();
    for (const auto& m : config.mappings)
        mappings.push_back({{"trigger", m.trigger}, {"replacement", m.replacement}, {"is_sensitive", m.is_sensitive}});
    // Ordered keys make the output list version, mappings, enabled, show_popup, dumped with
    // two-space indentation. The result parses back through parse_legacy_config.
    OrderedJson root = {{"version", config.version},
                        {"mappings", std::move(mappings)},
                        {"enabled", config.enabled},
                        {"show_popup", config.show_popup}};
    return root.dump(2);
}

std::vector<ConfigBackup> find_config_backups(const fs::path& folder) {
    std::vector<ConfigBackup> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // An unreadable folder gives an empty list. An error while advancing stops the scan and keeps
    // what was found.
    if (ec) return found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        // Matches "config.backup.*.db", so "config.backup.X.db.partial" is left out.
        if (!is_valid_utf8(name) || !name.starts_with("config.backup.") || !name.ends_with(".db")) continue;
        auto when = it->last_write_time(ec);
        // An entry whose time cannot be read is skipped, and the error is cleared so the
        // increment's check is not confused by it.
        if (ec) {
            ec.clear();
            continue;
        }
        found.push_back({it->path(), when});
    }
    return found;
}

}  // namespace qm
