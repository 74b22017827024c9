/*
 * Opens and sets up config.db, and shares one connection across the process. open_database creates
 * the file with private permissions and a busy time-out, checks that the machine key can be
 * derived, and switches to WAL. It then enables foreign keys, creates the four tables when absent,
 * adds the columns older files lack, and fills in missing default settings. database_handle runs
 * this once and hands out Database copies that share one guarded connection. Database::lock
 * returns a Lock through which the connection is reachable while the guard is held. A failed
 * set-up ends the process.
 */
#include "database.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "config.h"
#include "encryption.h"
#include "platform/platform.h"
#include "support/private_files.h"

namespace qm {

namespace {

// A statement that meets another connection's lock keeps retrying for up to 5000 ms before failing
// as busy.
constexpr int kBusyTimeoutMs = 5000;

// trigger is UNIQUE, so inserting a second mapping with the same trigger fails.
constexpr const char* kCreateMappings =
    "CREATE TABLE IF NOT EXISTS mappings (\n"
    "    id INTEGER PRIMARY KEY,\n"
    "    trigger TEXT NOT NULL UNIQUE,\n"
    "    replacement_type INTEGER DEFAULT 0,\n"
    "    replacement_data BLOB NOT NULL,\n"
    "    is_sensitive INTEGER DEFAULT 0,\n"
    "    created_at INTEGER,\n"
    "    updated_at INTEGER\n"
    ")";

constexpr const char* kCreateSettings =
    "CREATE TABLE IF NOT EXISTS settings (\n"
    "    key TEXT PRIMARY KEY,\n"
    "    value TEXT NOT NULL,\n"
    "    updated_at INTEGER\n"
    ")";

// Its time columns default to the current Unix seconds through strftime('%s', 'now').
constexpr const char* kCreatePinAuth =
    "CREATE TABLE IF NOT EXISTS pin_auth (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    pin_hash BLOB NOT NULL,\n"
    "    salt BLOB NOT NULL,\n"
    "    created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')),\n"
    "    updated_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))\n"
    ")";

constexpr const char* kCreateAuthTokens =
    "CREATE TABLE IF NOT EXISTS auth_tokens (\n"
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
    ")";

// A statement paired with the text that run_step puts around its error.
struct Step {
    const char* sql;
    const char* failure;
};

Result<void> run_step(Connection& conn, const Step& step) {
    return conn.execute(step.sql).context(step.failure);
}

using Columns = std::vector<std::pair<std::string, std::string>>;

// (name, declared type) of each column, from the rows of PRAGMA table_info.
Result<Columns> table_columns(Connection& conn, const char* table) {
    auto stmt = conn.prepare(fmt::format("PRAGMA table_info({})", table));
    if (!stmt) return stmt.error();
    Columns columns;
    while (true) {
        auto row = (*stmt)->step();
        if (!row) return row.error();
        // step yields true for a row and false once the rows are done.
        if (!*row) break;
        columns.emplace_back((*stmt)->column_text(1), (*stmt)->column_text(2));
    }
    return columns;
}

bool has_column(const Columns& columns, std::string_view name) {
    return std::any_of(columns.begin(), columns.end(), [name](const auto& c) { return c.first == name; });
}

Result<void> set_journal_mode(Connection& conn) {
    auto stmt = conn.prepare("PRAGMA journal_mode = WAL");
    if (!stmt) return stmt.error().wrap("Failed to set journal mode");
    auto row = (*stmt)->step();
    if (!row) return row.error().wrap("Failed to set journal mode");
    if (!*row) return Error("no result row").wrap("Failed to set journal mode");
    (void)(*stmt)->column_text(0);
    return {};
}

Result<void> create_tables(Connection& conn) {
    static const Step steps[] = {
        {kCreateMappings, "Failed to create mappings table"},
        {kCreateSettings, "Failed to create settings table"},
        {kCreatePinAuth, "Failed to create pin_auth table"},
        {kCreateAuthTokens, "Failed to create auth_tokens table"},
    };
    // Runs in order and stops at the first failure. IF NOT EXISTS makes each step a no-op for
    // tables already there.
    for (const auto& step : steps)
        if (auto r = run_step(conn, step); !r) return r;
    return {};
}

// Brings older files up to the schema by adding only the columns they lack. A new refresh_token
// column fills existing rows with ''.
Result<void> add_missing_columns(Connection& conn) {
    auto mappings = table_columns(conn, "mappings");
    if (!mappings) return mappings.error().wrap("Failed to get table info");
    if (!has_column(*mappings, "replacement_type")) {
        auto r = run_step(conn, {"ALTER TABLE mappings ADD COLUMN replacement_type INTEGER DEFAULT 0",
                                 "Failed to add replacement_type column"});
        if (!r) return r;
    }
    auto tokens = table_columns(conn, "auth_tokens");
    if (!tokens) return tokens.error().wrap("Failed to get table info");
    static const std::pair<const char*, Step> token_columns[] = {
        {"refresh_token",
         {"ALTER TABLE auth_tokens ADD COLUMN refresh_token TEXT NOT NULL DEFAULT ''",
          "Failed to add refresh_token column"}},
        {"last_validation_at",
         {"ALTER TABLE auth_tokens ADD COLUMN last_validation_at INTEGER", "Failed to add last_validation_at column"}},
        {"last_refresh_at",
         {"ALTER TABLE auth_tokens ADD COLUMN last_refresh_at INTEGER", "Failed to add last_refresh_at column"}},
    };
    for (const auto& [name, step] : token_columns)
        if (!has_column(*tokens, name))
            if (auto r = run_step(conn, step); !r) return r;
    return {};
}

Result<void> insert_default_settings(Connection& conn) {
    // INSERT OR IGNORE keeps any value already stored and only fills missing keys. All three share
    // one timestamp, bound to the single parameter.
    static const Step defaults[] = {
        {"INSERT OR IGNORE INTO settings (key, value, updated_at) VALUES ('enabled', 'true', ?)",
         "Failed to insert enabled setting"},
        {"INSERT OR IGNORE INTO settings (key, value, updated_at) VALUES ('show_popup', 'true', ?)",
         "Failed to insert show_popup setting"},
        {"INSERT OR IGNORE INTO settings (key, value, updated_at) VALUES ('version', '2', ?)",
         "Failed to insert version setting"},
    };
    std::int64_t now = unix_now();
    for (const auto& step : defaults) {
        auto stmt = conn.prepare(step.sql);
        if (!stmt) return stmt.error().wrap(step.failure);
        if (auto r = (*stmt)->bind(1, now); !r) return r.error().wrap(step.failure);
        if (auto r = (*stmt)->execute(); !r) return r.error().wrap(step.failure);
    }
    return {};
}

// Lets the editor's export reminder appear again in this run, unless the editor itself was asked for.
void reset_export_reminder(Connection& conn) {
    auto args = platform::process().arguments();
    // Matches the exact argument only. Every failure below is ignored, so the reset never stops
    // the opening.
    if (std::find(args.begin(), args.end(), "--triggers-editor") != args.end()) return;
    auto stmt = conn.prepare(
        "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES ('export_reminder_shown', 'false', ?)");
    if (!stmt) return;
    if ((*stmt)->bind(1, unix_now())) (void)(*stmt)->execute();
}

// Makes the folder, then the empty private file, before SQLite opens it, and sets the busy
// time-out on every connection.
Result<std::unique_ptr<Connection>> open_connection() {
    auto path = database_path();
    if (!path) return path.error();
    if (auto made = create_private_directories(path->parent_path()); !made)
        return made.error().wrap("Failed to create database directory");
    // SQLite would create it with the umask's mode; its journals take the file's mode.
    if (auto made = ensure_private_file(*path); !made) return made.error().wrap("Failed to open database");
    auto conn = Connection::open(*path);
    if (!conn) return conn.error().wrap("Failed to open database");
    if (auto r = (*conn)->set_busy_timeout(kBusyTimeoutMs); !r) return r.error().wrap("Failed to open database");
    return conn;
}

[[noreturn]] void fail_initialization(const Error& error) {
    std::fprintf(stderr, "CRITICAL: Failed to initialize database: %s\n", error.message().c_str());
    std::fprintf(stderr, "Failed to initialize database: %s\n", error.message().c_str());
    // _Exit runs no destructors or exit handlers and flushes no stdio buffers, so standard error
    // is flushed by hand.
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

// The guarded connection sits behind a shared_ptr, so every copy of Database locks the same mutex.
Database::Database(std::unique_ptr<Connection> connection)
    : state_(std::make_shared<Guarded<std::unique_ptr<Connection>>>(std::move(connection))) {}

// The Lock owns the guard, so the connection stays locked until the Lock is destroyed.
Result<Database::Lock> Database::lock() {
    auto guard = state_->lock();
    if (!guard) return guard.error();
    return Lock(std::move(*guard));
}

void Database::poison_for_tests() {
    // Throws while the guard is still held and swallows the exception, so the guard is released by
    // unwinding, as with a holder that failed.
    try {
        auto guard = state_->lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
}

Error lock_error(const Error& cause) { return make_error("Failed to acquire database lock: {}", cause.full()); }

Result<std::filesystem::path> database_path() {
    auto dir = ensure_config_dir();
    if (!dir) return dir.error();
    return *dir / "config.db";
}

// Uses the same opening as the shared connection, without WAL, schema or default settings.
Result<std::unique_ptr<Connection>> open_store_connection() { return open_connection(); }

Result<Database> open_database() {
    auto conn = open_connection();
    if (!conn) return conn.error();
    // Only proves the machine key can be derived; the key itself is not kept.
    if (auto key = derive_machine_key(); !key) return key.error();
    else secure_zero(key->data(), key->size());
    // Each step returns its own error, with the wording set above, and stops the set-up.
    if (auto r = set_journal_mode(**conn); !r) return r.error();
    if (auto r = run_step(**conn, {"PRAGMA foreign_keys = ON", "Failed to enable foreign keys"}); !r) return r.error();
    if (auto r = create_tables(**conn); !r) return r.error();
    if (auto r = add_missing_columns(**conn); !r) return r.error();
    if (auto r = insert_default_settings(**conn); !r) return r.error();
    reset_export_reminder(**conn);
    return Database(std::move(*conn));
}

Database database_handle() {
    // Magic statics run the initialisation once; concurrent first callers wait for it. Never
    // destroyed, so detached threads never meet a closed connection at exit.
    static Database* handle = [] {
        auto db = open_database();
        if (!db) fail_initialization(db.error());
        return new Database(std::move(*db));
    }();
    return *handle;
}

}  // namespace qm
