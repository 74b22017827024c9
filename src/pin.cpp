/*
 * Stores and checks a PIN as a salted PBKDF2-HMAC-SHA-256 hash in pin_auth. save_pin, verify_pin
 * and is_pin_set take the shared database lock and work on the locked connection, while
 * store_pin_hash expects a connection whose lock the caller already holds. A new PIN gets a fresh
 * random salt and replaces the table's contents inside a transaction. Verification derives again
 * with the stored salt and compares in constant time.
 */
#include "pin.h"

#include <array>
#include <optional>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "support/sqlite.h"

namespace qm {
namespace {

constexpr std::size_t kSaltSize = 32;
using Hash = PinHash;

// Storing and verifying both derive through here, so they share kPinIterations; no iteration count
// is stored with a record, so changing that constant makes earlier records stop matching.
Result<Hash> derive(std::string_view pin, const std::uint8_t* salt, std::size_t salt_size) {
    return pbkdf2_hmac_sha256(pin, salt, salt_size, kPinIterations);
}

Result<void> insert_record(Connection& conn, const Hash& hash, const std::array<std::uint8_t, kSaltSize>& salt) {
    auto stmt = conn.prepare("INSERT INTO pin_auth (pin_hash, salt) VALUES (?, ?)");
    if (!stmt) return Error("Failed to insert PIN");
    if (!(*stmt)->bind_blob(1, hash.data(), hash.size()) || !(*stmt)->bind_blob(2, salt.data(), salt.size()) ||
        !(*stmt)->execute())
        return Error("Failed to insert PIN");
    return {};
}

Result<void> replace_record(Connection& conn, const Hash& hash, const std::array<std::uint8_t, kSaltSize>& salt) {
    // Clearing every row first leaves the new record as the only one, which is the row
    // verify_pin's LIMIT 1 query reads.
    if (auto deleted = conn.execute("DELETE FROM pin_auth"); !deleted) return deleted;
    return insert_record(conn, hash, salt);
}

// Opens a transaction unless the caller is inside one, whose transaction then holds both writes.
Result<void> begin_unless_inside(Connection& conn, std::optional<sql::Transaction>& tx) {
    // Inside an outer transaction tx stays empty, so store_pin_hash does not commit and the
    // caller's commit or rollback decides both writes.
    if (conn.in_transaction()) return {};
    auto begun = sql::Transaction::begin(conn);
    if (!begun) return begun.error().wrap("Failed to begin transaction");
    tx.emplace(std::move(*begun));
    return {};
}

// Runs work under the database lock, with the lock error's usual text.
template <typename T, typename Work>
Result<T> with_database_lock(Work&& work) {
    auto db = database_handle();
    auto lock = db.lock();
    if (!lock) return lock_error(lock.error());
    return work(lock->conn());
}

}  // namespace

Result<PinHash> pbkdf2_hmac_sha256(std::string_view password, const std::uint8_t* salt, std::size_t salt_size,
                                   int iterations) {
    PinHash out{};
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, static_cast<int>(salt_size),
                          iterations, EVP_sha256(), static_cast<int>(out.size()), out.data()) != 1)
        return Error("PIN derivation failed");
    return out;
}

bool pin_length_ok(std::string_view pin) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), one per scalar value:
    // "12é" is 31 32 C3 A9, where A9 continues é, so it counts 3 and is too short.
    std::size_t scalars = 0;
    for (const char c : pin)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++scalars;
    return scalars >= kMinPinLength;
}

Result<void> store_pin_hash(Connection& conn, std::string_view pin) {
    std::array<std::uint8_t, kSaltSize> salt{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return Error("random salt unavailable");
    auto hash = derive(pin, salt.data(), salt.size());
    if (!hash) return hash.error();

    // Delete and insert commit together: a failed insert must not leave the user without a PIN.
    std::optional<sql::Transaction> tx;
    if (auto begun = begin_unless_inside(conn, tx); !begun) return begun;
    auto r = replace_record(conn, *hash, salt);
    OPENSSL_cleanse(hash->data(), hash->size());
    // Commits only a transaction this call opened; r keeps the first failure, and a failed commit
    // replaces a success.
    if (r && tx) r = tx->commit();
    return r;
}

Result<void> save_pin(std::string_view pin) {
    return with_database_lock<void>([&](Connection& conn) { return store_pin_hash(conn, pin); });
}

Result<bool> verify_pin(std::string_view pin) {
    return with_database_lock<bool>([&](Connection& conn) -> Result<bool> {
        auto stmt = conn.prepare("SELECT pin_hash, salt FROM pin_auth LIMIT 1");
        if (!stmt) return Error("Failed to get PIN data");
        auto row = (*stmt)->step();
        // An error from step and a missing row give the same message, so a table without a record
        // yields an error, never false.
        if (!row || !*row) return Error("Failed to get PIN data");
        const auto stored = (*stmt)->column_blob(0);
        const auto salt = (*stmt)->column_blob(1);
        auto hash = derive(pin, salt.data(), salt.size());
        if (!hash) return hash.error();
        // Sizes are compared first because CRYPTO_memcmp reads a fixed count from both buffers;
        // its run time does not depend on where the bytes differ.
        const bool match = stored.size() == hash->size() && CRYPTO_memcmp(stored.data(), hash->data(), hash->size()) == 0;
        OPENSSL_cleanse(hash->data(), hash->size());
        return match;
    });
}

Result<bool> is_pin_set() {
    return with_database_lock<bool>([](Connection& conn) { return count_pin_rows(conn); });
}

}  // namespace qm
