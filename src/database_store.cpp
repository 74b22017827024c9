// Store operations on the tables of config.db.
#include <charconv>
#include <limits>

#include "database.h"
#include "encryption.h"
#include "support/utf.h"

namespace qm {

namespace {

// The six placeholders bind in this column order, and insert_mapping_row binds by these positions,
// so a reordered column list must be matched there.
constexpr const char* kInsertMapping =
    "INSERT INTO mappings (trigger, replacement_type, replacement_data, is_sensitive, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?)";

// Copies each character of text as one byte, with no terminator; an empty view gives empty bytes.
Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Both stamps are optional so that saved_row can write back whatever stamps a loaded row carried
// instead of new ones.
struct MappingRowTimes {
    std::optional<std::int64_t> created_at;
    std::optional<std::int64_t> updated_at;
};

// Binds and executes an insert of one mappings row.
Result<void> insert_mapping_row(Connection& conn, std::string_view trigger, std::uint8_t format,
                                const Bytes& data, bool sensitive, const MappingRowTimes& times) {
    auto stmt = conn.prepare_cached(kInsertMapping);
    if (!stmt) return stmt.error();
    // Each step runs only while the previous one succeeded, so the first failing bind is returned
    // and execute is skipped. The flag is stored as 1 or 0.
    Result<void> r = (*stmt)->bind(1, trigger);
    if (r) r = (*stmt)->bind(2, static_cast<std::int64_t>(format));
    if (r) r = (*stmt)->bind_blob(3, data);
    if (r) r = (*stmt)->bind(4, static_cast<std::int64_t>(sensitive ? 1 : 0));
    if (r) r = (*stmt)->bind(5, times.created_at);
    if (r) r = (*stmt)->bind(6, times.updated_at);
    if (r) r = (*stmt)->execute();
    return r;
}

// A COUNT(*) query (read as a signed 32-bit number) answered as "at least one".
Result<bool> count_is_positive(Connection& conn, const std::string& sql, std::optional<std::string_view> param,
                               const char* prepare_failure, const char* execute_failure) {
    auto stmt = conn.prepare_cached(sql);
    if (!stmt) return stmt.error().wrap(prepare_failure);
    // Only the first placeholder is ever bound; a failing bind is reported under the execute
    // message.
    if (param)
        if (auto r = (*stmt)->bind(1, *param); !r) return r.error().wrap(execute_failure);
    auto row = (*stmt)->step();
    if (!row) return row.error().wrap(execute_failure);
    // A query that yields no row, or a first column that is not an integer, is treated as a
    // failure rather than as zero.
    if (!*row || (*stmt)->column_type(0) != sql::ColumnType::Integer)
        return Error("no count returned").wrap(execute_failure);
    return static_cast<std::int32_t>((*stmt)->column_int64(0)) > 0;
}

// Empty for a column that is not an integer, such as text or NULL, and for values outside 32 bits:
// 2147483648 gives nothing, 2147483647 passes.
std::optional<std::int32_t> column_int32(const sql::Statement& stmt, int index) {
    if (stmt.column_type(index) != sql::ColumnType::Integer) return std::nullopt;
    std::int64_t v = stmt.column_int64(index);
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(v);
}

// The format code: an integer's low 8 bits, else a decimal text, else 0 (rows of older saves hold
// "plaintext" or "encrypted").
std::uint8_t read_format(const sql::Statement& stmt, int index) {
    // An integer keeps only its low byte: 300 is read as 44.
    if (auto v = column_int32(stmt, index)) return static_cast<std::uint8_t>(*v & 0xFF);
    std::string text = stmt.column_text(index);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Anything that is not a whole decimal from 0 to 255 falls back to 0: "12a" has trailing text,
    // "256" is too large, and "-1" and "plaintext" do not parse.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > 255) return 0;
    return static_cast<std::uint8_t>(value);
}

// Columns are read by position in the order of list_mappings' SELECT. The id must be an integer,
// trigger text, the data a blob or text and the flag an integer in 32-bit range; any other type
// fails the row. The format column is not checked because read_format never fails.
Result<StoredMapping> read_mapping_row(const sql::Statement& stmt) {
    using sql::ColumnType;
    auto data_type = stmt.column_type(3);
    auto sensitive = column_int32(stmt, 4);
    if (stmt.column_type(0) != ColumnType::Integer || stmt.column_type(1) != ColumnType::Text ||
        (data_type != ColumnType::Blob && data_type != ColumnType::Text) || !sensitive)
        return Error("unexpected column type");
    StoredMapping m;
    m.id = stmt.column_int64(0);
    m.trigger = stmt.column_text(1);
    m.replacement_type = read_format(stmt, 2);
    // Only the values 1 and 0 fill a replacement field; any other flag, such as 2, leaves both
    // empty.
    if (*sensitive == 1) {
        m.is_sensitive = true;
        m.replacement_encrypted = stmt.column_blob(3);
    } else if (*sensitive == 0) {
        // The stored bytes as they are; only valid UTF-8 counts as text.
        std::string text = stmt.column_text(3);
        // Invalid bytes become an empty string instead of an error, so the row still loads.
        m.replacement_plaintext = is_valid_utf8(text) ? std::move(text) : std::string();
    }
    // A stamp that is NULL or not an integer is left unset.
    if (stmt.column_type(5) == ColumnType::Integer) m.created_at = stmt.column_int64(5);
    if (stmt.column_type(6) == ColumnType::Integer) m.updated_at = stmt.column_int64(6);
    return m;
}

// The user id of the stored sign-in; none when there is none or it cannot be read.
std::optional<std::string> stored_user_id(Connection& conn) {
    auto token = load_auth_token(conn);
    // A failed read and an absent sign-in both give nothing; the error itself is dropped.
    if (!token || !*token) return std::nullopt;
    return (*token)->uid;
}

// Hex is decoded first and then decrypted with the machine key; each step's failure carries the
// caller's own message, so the two tokens can be told apart.
Result<SecretString> decrypt_hex_token(const std::string& hex, const char* decode_failure,
                                       const char* decrypt_failure) {
    auto blob = from_hex(hex);
    if (!blob) return blob.error().wrap(decode_failure);
    auto text = decrypt_with_machine_key(*blob);
    if (!text) return text.error().wrap(decrypt_failure);
    return text;
}

// Columns are read by position in the order of load_auth_token's SELECT. The ID token must decode
// and decrypt; an empty refresh column yields an empty refresh token without any decryption.
Result<AuthToken> read_auth_row(const sql::Statement& stmt) {
    auto id_token = decrypt_hex_token(stmt.column_text(0), "Failed to decode encrypted ID token",
                                      "Failed to decrypt ID token");
    if (!id_token) return id_token.error();
    std::string refresh_hex = stmt.column_text(1);
    SecretString refresh;
    if (!refresh_hex.empty()) {
        auto r = decrypt_hex_token(refresh_hex, "Failed to decode encrypted refresh token",
                                   "Failed to decrypt refresh token");
        if (!r) return r.error();
        refresh = std::move(*r);
    }
    // Only the two optional stamps go through this check; expires_at and created_at are read as
    // integers without one.
    auto optional_int = [&stmt](int i) -> std::optional<std::int64_t> {
        if (stmt.column_type(i) != sql::ColumnType::Integer) return std::nullopt;
        return stmt.column_int64(i);
    };
    AuthToken token;
    token.id_token = id_token->str();
    token.refresh_token = refresh.str();
    token.email = stmt.column_text(2);
    token.uid = stmt.column_text(3);
    token.expires_at = stmt.column_int64(4);
    token.hardware_id = stmt.column_text(5);
    token.last_validation_at = optional_int(6);
    token.last_refresh_at = optional_int(7);
    token.created_at = stmt.column_int64(8);
    return token;
}

// Both tokens are stored as hex text of their machine-key blobs, which read_auth_row decodes with
// from_hex. created_at comes from the caller rather than from token, and updated_at is the given
// now.
Result<void> insert_auth_row(Connection& conn, const AuthToken& token, const Bytes& id_blob,
                             const Bytes& refresh_blob, std::int64_t created_at, std::int64_t now) {
    auto stmt = conn.prepare_cached(
        "INSERT INTO auth_tokens (id_token, refresh_token, email, uid, expires_at, hardware_id, "
        "last_validation_at, last_refresh_at, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!stmt) return stmt.error();
    Result<void> r = (*stmt)->bind(1, to_hex(id_blob));
    if (r) r = (*stmt)->bind(2, to_hex(refresh_blob));
    if (r) r = (*stmt)->bind(3, token.email);
    if (r) r = (*stmt)->bind(4, token.uid);
    if (r) r = (*stmt)->bind(5, token.expires_at);
    if (r) r = (*stmt)->bind(6, token.hardware_id);
    if (r) r = (*stmt)->bind(7, token.last_validation_at);
    if (r) r = (*stmt)->bind(8, token.last_refresh_at);
    if (r) r = (*stmt)->bind(9, created_at);
    if (r) r = (*stmt)->bind(10, now);
    if (r) r = (*stmt)->execute();
    return r;
}

// The stored sign-in's user id, read on first need: an import of ordinary records never depends on
// a readable sign-in.
class LazyUserId {
public:
    explicit LazyUserId(Connection& conn) : conn_(conn) {}
    // The first call reads the sign-in and every later call returns that same result, so an absent
    // or unreadable sign-in is not looked up again.
    [[nodiscard]] const std::optional<std::string>& get() {
        if (!looked_up_) {
            uid_ = stored_user_id(conn_);
            looked_up_ = true;
        }
        return uid_;
    }

private:
    Connection& conn_;
    bool looked_up_ = false;
    std::optional<std::string> uid_;
};

// Cases are tried in order: a sensitive entry with encrypted hex is stored as decoded, without
// re-encryption, even if plaintext is present; an entry lacking plaintext then fails, e.g. a
// non-sensitive one with only encrypted hex; a non-sensitive entry keeps its plaintext; a
// sensitive one with only plaintext is encrypted with the user key.
Result<StoredMapping> imported_to_stored(const ExportMappingEntry& entry, LazyUserId& user_id) {
    StoredMapping m;
    m.trigger = entry.trigger;
    m.replacement_type = entry.replacement_format;
    if (entry.is_sensitive && entry.replacement_encrypted) {
        auto bytes = from_hex(*entry.replacement_encrypted);
        if (!bytes) return Error("Invalid replacement_encrypted hex for sensitive mapping");
        m.is_sensitive = true;
        m.replacement_encrypted = std::move(*bytes);
        return m;
    }
    if (!entry.replacement_plaintext)
        return make_error(
            "Invalid mapping for trigger '{}': must have replacement_plaintext or (is_sensitive and "
            "replacement_encrypted)",
            entry.trigger);
    if (!entry.is_sensitive) {
        m.replacement_plaintext = *entry.replacement_plaintext;
        return m;
    }
    // A record flagged sensitive is never stored in clear.
    const auto& uid = user_id.get();
    // Only this case reads the sign-in, so entries that need no encryption import without one.
    if (!uid) return make_error("Cannot encrypt sensitive trigger '{}': User not authenticated", entry.trigger);
    auto blob = encrypt_with_user_key(*entry.replacement_plaintext, *uid);
    if (!blob)
        return make_error("Failed to encrypt sensitive data for trigger '{}': {}", entry.trigger, blob.error().full());
    m.is_sensitive = true;
    m.replacement_encrypted = std::move(*blob);
    return m;
}

// The bytes a saved editor row stores: the user-key blob of a sensitive row, else the clear text.
Result<Bytes> editor_row_data(const EditorRow& row, const std::optional<std::string>& uid) {
    if (!row.is_sensitive) return text_bytes(row.replacement);
    // A sensitive row with no signed-in user fails rather than being stored as clear text.
    if (!uid) return make_error("Cannot encrypt sensitive trigger '{}': User not authenticated", row.trigger);
    auto blob = encrypt_with_user_key(row.replacement, *uid);
    if (!blob)
        return make_error("Failed to encrypt sensitive data for trigger '{}': {}", row.trigger, blob.error().full());
    return blob;
}

// Carries what insert_mapping_row writes for one editor row.
struct SavedRow {
    Bytes data;
    bool sensitive = false;
    MappingRowTimes times;
};

// What one editor row is saved as. The stored data of a loaded row is kept while its text and
// sensitivity are as loaded (a placeholder is never saved as text: only a newly typed text
// replaces its ciphertext); its stamps are kept while nothing at all changed.
Result<SavedRow> saved_row(const EditorRow& row, const std::optional<std::string>& uid, std::int64_t now) {
    // A row with no origin is new, so it is always encoded afresh below with both stamps set to
    // now.
    if (row.origin) {
        const StoredOrigin& o = *row.origin;
        bool same_text = row.replacement == o.replacement;
        // E.g. a loaded sensitive row whose text and flag are unchanged keeps its ciphertext and
        // needs no sign-in. An undecryptable origin whose placeholder text is unchanged keeps its
        // data and its stored flag even when the flag was toggled.
        if (same_text && (o.undecryptable || row.is_sensitive == o.is_sensitive)) {
            bool untouched = row.trigger == o.trigger && row.replacement_format == o.replacement_format &&
                             row.is_sensitive == o.is_sensitive;
            // Any change of trigger, format or flag sets both stamps to now, so created_at is
            // reset too.
            MappingRowTimes times = untouched ? MappingRowTimes{o.created_at, o.updated_at} : MappingRowTimes{now, now};
            return SavedRow{o.data, o.is_sensitive, times};
        }
    }
    // A changed text, or a changed flag on a readable row, is encoded from the row's text.
    auto data = editor_row_data(row, uid);
    if (!data) return data.error();
    return SavedRow{std::move(*data), row.is_sensitive, {now, now}};
}

}  // namespace

Result<std::optional<std::string>> get_setting(Connection& conn, std::string_view key) {
    auto stmt = conn.prepare_cached("SELECT value FROM settings WHERE key = ?");
    if (!stmt) return stmt.error().wrap("Failed to prepare setting query");
    if (auto r = (*stmt)->bind(1, key); !r) return r.error().wrap("Failed to execute setting query");
    auto row = (*stmt)->step();
    if (!row) return row.error();
    // No row gives an empty optional, which callers can tell apart from a stored empty value.
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>((*stmt)->column_text(0));
}

Result<void> set_setting(Connection& conn, std::string_view key, std::string_view value) {
    // INSERT OR REPLACE replaces an existing row only when the insert conflicts with a unique
    // constraint of settings; updated_at is the time of this call.
    auto stmt = conn.prepare_cached("INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?, ?, ?)");
    if (!stmt) return stmt.error().wrap("Failed to set setting");
    Result<void> r = (*stmt)->bind(1, key);
    if (r) r = (*stmt)->bind(2, value);
    if (r) r = (*stmt)->bind(3, unix_now());
    if (r) r = (*stmt)->execute();
    return std::move(r).context("Failed to set setting");
}

Result<bool> count_pin_rows(Connection& conn) {
    // True when pin_auth holds any row at all; both failure messages are the same.
    return count_is_positive(conn, "SELECT COUNT(*) FROM pin_auth", std::nullopt, "Failed to check PIN setup",
                             "Failed to check PIN setup");
}

Result<bool> mapping_exists(Connection& conn, std::string_view trigger) {
    return count_is_positive(conn, "SELECT COUNT(*) FROM mappings WHERE trigger = ?", trigger,
                             "Failed to prepare mapping existence query", "Failed to execute mapping existence query");
}

Result<bool> has_sensitive_mappings(Connection& conn) {
    return count_is_positive(conn, "SELECT COUNT(*) FROM mappings WHERE is_sensitive = 1", std::nullopt,
                             "Failed to prepare sensitive check query", "Failed to execute sensitive check query");
}

Result<std::vector<StoredMapping>> list_mappings(Connection& conn) {
    // Rows come newest created first, in the column order read_mapping_row reads by.
    auto stmt = conn.prepare_cached(
        "SELECT id, trigger, replacement_type, replacement_data, is_sensitive, created_at, updated_at "
        "FROM mappings ORDER BY created_at DESC");
    if (!stmt) return stmt.error().wrap("Failed to prepare query");
    std::vector<StoredMapping> mappings;
    while (true) {
        auto row = (*stmt)->step();
        // One failing step or unreadable row fails the whole list; no partial list is returned.
        if (!row) return row.error().wrap("Failed to parse mapping");
        if (!*row) break;
        auto mapping = read_mapping_row(**stmt);
        if (!mapping) return mapping.error().wrap("Failed to parse mapping");
        mappings.push_back(std::move(*mapping));
    }
    return mappings;
}

// A sensitive mapping needs its encrypted bytes, stored as they are; any other needs plaintext,
// stored as its bytes. The result is the rowid read from the same connection right after the
// insert.
Result<std::int64_t> insert_mapping(Connection& conn, const StoredMapping& mapping) {
    std::int64_t now = unix_now();
    Bytes data;
    if (mapping.is_sensitive) {
        if (!mapping.replacement_encrypted) return Error("Sensitive mapping missing encrypted data");
        data = *mapping.replacement_encrypted;
    } else {
        if (!mapping.replacement_plaintext) return Error("Non-sensitive mapping missing plaintext data");
        data = text_bytes(*mapping.replacement_plaintext);
    }
    auto r = insert_mapping_row(conn, mapping.trigger, mapping.replacement_type, data, mapping.is_sensitive, {now, now});
    if (!r) return r.error().wrap("Failed to insert mapping");
    return conn.last_insert_rowid();
}

Result<void> insert_imported_mappings(Connection& conn, const std::vector<ExportMappingEntry>& entries) {
    // Entries are inserted one by one with no transaction of this function's own, so the first
    // failure stops the loop and earlier rows stay unless a caller's transaction undoes them. The
    // sign-in is read at most once, and only if some entry needs encryption.
    LazyUserId user_id(conn);
    for (const auto& entry : entries) {
        auto mapping = imported_to_stored(entry, user_id);
        if (!mapping) return mapping.error();
        if (auto id = insert_mapping(conn, *mapping); !id) return id.error();
    }
    return {};
}

Result<std::optional<AuthToken>> load_auth_token(Connection& conn) {
    // LIMIT 1 reads only the first row. No row gives an empty optional, while a row that fails to
    // decrypt is an error.
    auto stmt = conn.prepare_cached(
        "SELECT id_token, refresh_token, email, uid, expires_at, hardware_id, last_validation_at, "
        "last_refresh_at, created_at FROM auth_tokens LIMIT 1");
    if (!stmt) return stmt.error().wrap("Failed to prepare auth token query");
    auto row = (*stmt)->step();
    if (!row) return row.error().wrap("Failed to execute auth token query");
    if (!*row) return std::optional<AuthToken>();
    auto token = read_auth_row(**stmt);
    if (!token) return token.error();
    return std::optional<AuthToken>(std::move(*token));
}

Result<void> store_auth_token(Connection& conn, const AuthToken& token) {
    // Both tokens are encrypted before the table is touched, so an encryption failure leaves the
    // stored sign-in as it was. An empty refresh token still yields a nonce-and-tag blob, so its
    // stored hex is not empty.
    auto id_blob = encrypt_with_machine_key(token.id_token);
    if (!id_blob) return id_blob.error().wrap("Failed to encrypt ID token");
    auto refresh_blob = encrypt_with_machine_key(token.refresh_token);
    if (!refresh_blob) return refresh_blob.error().wrap("Failed to encrypt refresh token");
    std::int64_t now = unix_now();
    // A stored row that fails to decrypt makes this call fail before anything is deleted.
    auto existing = load_auth_token(conn);
    if (!existing) return existing.error().wrap("Failed to check for existing token");
    // A session keeps its start across refreshes; another account's sign-in starts its own.
    std::int64_t created_at =
        (*existing && (*existing)->uid == token.uid) ? (*existing)->created_at : token.created_at;
    // Delete and insert commit together, so a failed insert keeps the stored sign-in. Inside a
    // caller's transaction, that transaction gives the same guarantee.
    std::optional<sql::Transaction> tx;
    // A transaction is opened only when none is open, and committed below only after the insert
    // succeeded.
    if (!conn.in_transaction()) {
        auto begun = sql::Transaction::begin(conn);
        if (!begun) return begun.error().wrap("Failed to store auth token");
        tx.emplace(std::move(*begun));
    }
    // Every row is removed first, so this path leaves at most one sign-in row.
    if (auto r = conn.execute("DELETE FROM auth_tokens"); !r) return r.error().wrap("Failed to clear existing auth tokens");
    auto r = insert_auth_row(conn, token, *id_blob, *refresh_blob, created_at, now);
    if (r && tx) r = tx->commit();
    return std::move(r).context("Failed to store auth token");
}

Result<void> delete_auth_token(Connection& conn) {
    return conn.execute("DELETE FROM auth_tokens").context("Failed to remove auth token");
}

Result<void> set_last_sync_status(Connection& conn, std::string_view status) {
    return set_setting(conn, "last_sync_status", status);
}

Result<void> set_last_sync_attempt(Connection& conn, WallTime when) {
    // Stored as a decimal count of seconds, through set_setting.
    return set_setting(conn, "last_sync_attempt_at", std::to_string(to_unix_seconds(when)));
}

// A non-sensitive mapping returns its plaintext. A sensitive one is decrypted with the key derived
// from the stored sign-in's user id, so a blob written under another user id fails authentication.
Result<SecretString> mapping_replacement_text(Connection& conn, const StoredMapping& mapping) {
    if (!mapping.is_sensitive) {
        if (!mapping.replacement_plaintext) return Error("Non-sensitive mapping missing plaintext data");
        return SecretString(*mapping.replacement_plaintext);
    }
    if (!mapping.replacement_encrypted) return Error("No encrypted data for sensitive mapping");
    auto token = load_auth_token(conn);
    if (!token) return token.error().wrap("Failed to get auth token for decryption");
    if (!*token) return Error("No auth token available for decryption");
    return decrypt_with_user_key(*mapping.replacement_encrypted, (*token)->uid);
}

Result<void> replace_all_mappings(Database& db, const std::vector<EditorRow>& rows) {
    // The lock is held until return, covering the sign-in read and the whole transaction.
    auto lock = db.lock();
    if (!lock) return lock_error(lock.error());
    Connection& conn = lock->conn();
    // Read once before the transaction; an unreadable sign-in counts as none, which fails only
    // rows that must be newly encrypted.
    std::optional<std::string> uid = stored_user_id(conn);
    auto tx = sql::Transaction::begin(conn);
    if (!tx) return tx.error().wrap("Failed to begin transaction");
    // Every mapping is deleted and the list rewritten; the commit is reached only after every row
    // was inserted.
    if (auto r = conn.execute("DELETE FROM mappings"); !r) return r.error().wrap("Failed to delete mappings");
    // An empty list also removes the sample_triggers_initialized setting.
    if (rows.empty()) {
        auto r = conn.execute("DELETE FROM settings WHERE key = 'sample_triggers_initialized'");
        if (!r) return r.error().wrap("Failed to delete setting");
    }
    for (const auto& row : rows) {
        // unix_now is read per row, so rows saved in one call can carry stamps a second apart.
        auto saved = saved_row(row, uid, unix_now());
        if (!saved) return saved.error();
        // The row's own format code is stored, so a save never loses a mapping's format.
        auto r = insert_mapping_row(conn, row.trigger, row.replacement_format, saved->data, saved->sensitive, saved->times);
        if (!r) return r.error();
    }
    return tx->commit().context("Failed to commit transaction");
}

}  // namespace qm
