#pragma once
// The local store: the schema of config.db, the one shared handle, and the store operations.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/clock.h"
#include "support/guarded.h"
#include "support/hex.h"
#include "support/result.h"
#include "support/sqlite.h"

namespace qm {

// One mapping as the store hands it out and takes it in.
struct StoredMapping {
    StoredMapping() = default;
    // The fields in order; the later ones may be left out.
    StoredMapping(std::optional<std::int64_t> id_, std::string trigger_, std::uint8_t replacement_type_,
                  std::optional<std::string> plaintext, std::optional<Bytes> encrypted, bool is_sensitive_,
                  std::optional<std::int64_t> updated_at_ = std::nullopt,
                  std::optional<std::int64_t> created_at_ = std::nullopt)
        : id(id_), trigger(std::move(trigger_)), replacement_type(replacement_type_),
          replacement_plaintext(std::move(plaintext)), replacement_encrypted(std::move(encrypted)),
          is_sensitive(is_sensitive_), updated_at(updated_at_), created_at(created_at_) {}

    std::optional<std::int64_t> id;
    std::string trigger;
    std::uint8_t replacement_type = 0;
    std::optional<std::string> replacement_plaintext;
    std::optional<Bytes> replacement_encrypted;
    bool is_sensitive = false;
    std::optional<std::int64_t> updated_at;
    std::optional<std::int64_t> created_at;  // as read from `created_at`; inserts stamp their own
};

// The stored sign-in. Tokens are plain text in memory and encrypted with the machine key on disk.
struct AuthToken {
    std::string id_token;
    std::string refresh_token;  // empty when none
    std::string email;          // empty when none
    std::string uid;
    std::int64_t expires_at = 0;
    std::string hardware_id;
    std::optional<std::int64_t> last_validation_at;
    std::optional<std::int64_t> last_refresh_at;
    std::int64_t created_at = 0;
};

// A loaded editor row as the store held it. While the row still equals what was loaded, a save
// writes the stored row back as it was, so an untouched mapping keeps its stamps, its format and
// its ciphertext (and is not re-uploaded by the next sync).
struct StoredOrigin {
    std::string trigger;
    std::string replacement;  // as loaded: clear text, or the placeholder of a failed decryption
    bool is_sensitive = false;
    std::uint8_t replacement_format = 0;
    Bytes data;  // replacement_data as stored
    std::optional<std::int64_t> created_at;
    std::optional<std::int64_t> updated_at;
    bool undecryptable = false;  // `replacement` is a placeholder, never the mapping's text
};

// One mapping as the triggers editor holds it.
struct EditorRow {
    EditorRow() = default;
    // The fields in order; the later ones may be left out.
    EditorRow(std::optional<std::int64_t> id_, std::string trigger_, std::string replacement_, bool is_sensitive_,
              std::uint8_t format, std::optional<StoredOrigin> origin_ = std::nullopt, std::uint64_t key_ = 0)
        : id(id_), trigger(std::move(trigger_)), replacement(std::move(replacement_)), is_sensitive(is_sensitive_),
          replacement_format(format), origin(std::move(origin_)), key(key_) {}

    std::optional<std::int64_t> id;
    std::string trigger;
    std::string replacement;  // clear text
    bool is_sensitive = false;
    std::uint8_t replacement_format = 0;
    std::optional<StoredOrigin> origin;  // rows loaded from the store
    std::uint64_t key = 0;               // tells the rows of one editor window apart
};

// One mapping of the export file.
struct ExportMappingEntry {
    std::string trigger;
    std::optional<std::string> replacement_plaintext;
    std::optional<std::string> replacement_encrypted;  // hexadecimal
    std::uint8_t replacement_format = 0;
    bool is_sensitive = false;
    std::optional<bool> is_encrypted;
    std::optional<std::string> updated_at;
    bool operator==(const ExportMappingEntry&) const = default;
};

using Connection = sql::Connection;

// The shared handle to the one mutex-guarded connection; copies share it.
class Database {
public:
    class Lock {
    public:
        Connection& conn() { return **guard_; }
        Connection* operator->() { return &conn(); }
        Connection& operator*() { return conn(); }

    private:
        friend class Database;
        explicit Lock(Guarded<std::unique_ptr<Connection>>::Guard guard) : guard_(std::move(guard)) {}
        Guarded<std::unique_ptr<Connection>>::Guard guard_;
    };

    explicit Database(std::unique_ptr<Connection> connection);
    // Fails with the lock's own text; callers put "Failed to acquire database lock: {}" around it.
    [[nodiscard]] Result<Lock> lock();
    // Tests only: poisons the lock, as a holder that failed would.
    void poison_for_tests();

private:
    std::shared_ptr<Guarded<std::unique_ptr<Connection>>> state_;
};

// "Failed to acquire database lock: {}" around a lock error.
[[nodiscard]] Error lock_error(const Error& cause);

// The process's handle, opened on first use. A failed opening writes "CRITICAL: Failed to initialize
// database: {}" to standard error and ends the process.
[[nodiscard]] Database database_handle();
// Opens and initialises config.db (what database_handle runs once); the error names the failed step.
[[nodiscard]] Result<Database> open_database();
// config.db in the configuration folder, which is created when missing.
[[nodiscard]] Result<std::filesystem::path> database_path();
// A further connection to config.db, opened as the shared one is (busy time-out) but without the
// store's set-up.
[[nodiscard]] Result<std::unique_ptr<Connection>> open_store_connection();

// Store operations; the caller holds the database lock.
[[nodiscard]] Result<std::optional<std::string>> get_setting(Connection& conn, std::string_view key);
[[nodiscard]] Result<void> set_setting(Connection& conn, std::string_view key, std::string_view value);
[[nodiscard]] Result<bool> count_pin_rows(Connection& conn);
[[nodiscard]] Result<bool> mapping_exists(Connection& conn, std::string_view trigger);
[[nodiscard]] Result<bool> has_sensitive_mappings(Connection& conn);
// Newest created first.
[[nodiscard]] Result<std::vector<StoredMapping>> list_mappings(Connection& conn);
[[nodiscard]] Result<std::int64_t> insert_mapping(Connection& conn, const StoredMapping& mapping);
[[nodiscard]] Result<void> insert_imported_mappings(Connection& conn, const std::vector<ExportMappingEntry>& entries);
[[nodiscard]] Result<std::optional<AuthToken>> load_auth_token(Connection& conn);
[[nodiscard]] Result<void> store_auth_token(Connection& conn, const AuthToken& token);
[[nodiscard]] Result<void> delete_auth_token(Connection& conn);
[[nodiscard]] Result<void> set_last_sync_status(Connection& conn, std::string_view status);
[[nodiscard]] Result<void> set_last_sync_attempt(Connection& conn, WallTime when);
// A mapping's replacement in clear text (sensitive ones decrypted with the signed-in user's key).
[[nodiscard]] Result<SecretString> mapping_replacement_text(Connection& conn, const StoredMapping& mapping);

// Replaces every stored mapping with the editor's rows in one transaction; takes the lock itself.
// A row still equal to its origin is written back as stored; a row whose replacement could not be
// decrypted keeps its stored ciphertext until a new text is typed.
[[nodiscard]] Result<void> replace_all_mappings(Database& db, const std::vector<EditorRow>& rows);

}  // namespace qm
