/*
 * Encrypts and decrypts text with AES-256-GCM, laying each blob out as nonce, ciphertext and tag,
 * with a fresh random nonce per encryption. Keys are the SHA-256 of a prefix text followed by the
 * build's passphrase: the machine key takes the registry's MachineGuid as prefix, the user key a
 * user id. The public functions derive a key and pass it by value to encrypt or decrypt, which
 * wipe that copy on every path, and encrypt_with_machine_key and decrypt_blob also wipe the copy
 * they keep. Decrypted bytes become text through decrypt_to_text, which rejects invalid UTF-8.
 */
#include "encryption.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/platform.h"
#include "support/build_settings.h"
#include "support/utf.h"

namespace qm {

namespace {

constexpr const char* kCryptographyKey = "SOFTWARE\\Microsoft\\Cryptography";
// Room for 256 two-byte units of the UTF-16 value.
constexpr std::size_t kMachineGuidBufferBytes = 256 * 2;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The text OpenSSL left for the last failure, or a description of the step when it left none.
std::string openssl_error(const char* step) {
    unsigned long code = ERR_get_error();
    // Clears the rest of the queue, so a later failure does not report an older error.
    ERR_clear_error();
    if (code == 0) return step;
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

// Takes the text by non-const reference because it wipes the caller's key text after hashing it.
Key256 sha256_of_key_text(std::string& key_text) {
    Key256 key{};
    unsigned int size = 0;
    if (EVP_Digest(key_text.data(), key_text.size(), key.data(), &size, EVP_sha256(), nullptr) != 1 ||
        size != key.size()) {
        // SHA-256 over memory cannot fail short of a broken library; carrying on would use a zero key.
        std::fputs("SHA-256 digest failed\n", stderr);
        std::abort();
    }
    secure_zero(key_text);
    return key;
}

Key256 key_from_text(std::string_view prefix) {
    // The same prefix always gives the same key: user id "abc" hashes "abc" followed by the
    // passphrase.
    std::string key_text(prefix);
    key_text += build_settings().encryption_passphrase;
    return sha256_of_key_text(key_text);
}

// Reads MachineGuid as UTF-8; the two registry failures also report their status on stderr.
Result<std::string> read_machine_guid() {
    auto& registry = platform::registry();
    platform::RegistryKey key = 0;
    platform::Status status = registry.open_key(platform::RegistryRoot::LocalMachine, kCryptographyKey, key);
    if (status != platform::kStatusSuccess) {
        std::fprintf(stderr, "Failed to open Cryptography registry key, error: %s\n",
                     platform::status_text(status).c_str());
        return Error("Failed to open Cryptography registry key");
    }
    platform::RegistryValueType type = platform::RegistryValueType::None;
    std::vector<std::uint8_t> data;
    status = registry.query_value(key, "MachineGuid", kMachineGuidBufferBytes, type, data);
    (void)registry.close_key(key);
    if (status != platform::kStatusSuccess) {
        std::fprintf(stderr, "Failed to read MachineGuid from registry, error: %s\n",
                     platform::status_text(status).c_str());
        return Error("Failed to read MachineGuid from registry");
    }
    if (type != platform::RegistryValueType::String) return Error("MachineGuid is not a string value");
    std::u16string units;
    // Each pair of bytes is one little-endian unit; an odd final byte is dropped.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    auto text = utf16_to_utf8(units);
    if (!text) return Error("Invalid UTF-16 in MachineGuid");
    std::string guid = std::move(*text);
    while (!guid.empty() && guid.back() == '\0') guid.pop_back();
    return guid;
}

Result<Bytes> encrypt(std::string_view plaintext, Key256 key) {
    // A 5-byte plaintext yields kNonceSize + 5 + kTagSize bytes; the nonce is written at the front
    // and also used as the IV.
    Bytes blob(kNonceSize + plaintext.size() + kTagSize);
    auto fail = [&key](const char* step) {
        secure_zero(key.data(), key.size());
        return make_error("Failed to encrypt data: {}", openssl_error(step));
    };
    if (RAND_bytes(blob.data(), static_cast<int>(kNonceSize)) != 1) return fail("random nonce unavailable");
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int written = 0;
    int final_written = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), blob.data()) != 1)
        return fail("cipher setup failed");
    auto* out = blob.data() + kNonceSize;
    const auto* in = reinterpret_cast<const unsigned char*>(plaintext.data());
    // GCM output is as long as its input, so the tag is placed right after the ciphertext at out +
    // plaintext.size().
    if (EVP_EncryptUpdate(ctx.get(), out, &written, in, static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out + written, &final_written) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            out + plaintext.size()) != 1)
        return fail("encryption failed");
    secure_zero(key.data(), key.size());
    return blob;
}

// Decrypts and verifies a blob of at least the nonce's length; the plain bytes are not yet text.
Result<Bytes> decrypt(const Bytes& blob, Key256 key) {
    auto fail = [&key](const char* step) {
        secure_zero(key.data(), key.size());
        return make_error("Failed to decrypt data: {}", openssl_error(step));
    };
    // Blobs shorter than nonce and tag are rejected; the public wrappers only reject those shorter
    // than the nonce, so the rest end here.
    if (blob.size() < kNonceSize + kTagSize) return fail("authentication failed");
    std::size_t cipher_size = blob.size() - kNonceSize - kTagSize;
    const auto* cipher = blob.data() + kNonceSize;
    Bytes tag(cipher + cipher_size, cipher + cipher_size + kTagSize);
    Bytes plain(cipher_size);
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int written = 0;
    int final_written = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), blob.data()) != 1)
        return fail("cipher setup failed");
    if (EVP_DecryptUpdate(ctx.get(), plain.data(), &written, cipher, static_cast<int>(cipher_size)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1) {
        secure_zero(plain);
        return fail("decryption failed");
    }
    if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &final_written) != 1) {
        // Plain bytes that failed authentication are wiped, never returned.
        secure_zero(plain);
        return fail("authentication failed");
    }
    secure_zero(key.data(), key.size());
    return plain;
}

Result<SecretString> decrypt_blob(const Bytes& blob, Result<Key256> key) {
    if (!key) return key.error();
    auto plain = decrypt(blob, *key);
    // decrypt wiped only its own copy, so this copy is wiped here, whether or not decryption
    // succeeded.
    secure_zero(key->data(), key->size());
    if (!plain) return plain.error();
    return decrypt_to_text(std::move(*plain));
}

}  // namespace

Result<Key256> derive_machine_key() {
    // The registry is read on every call; nothing is cached.
    auto guid = read_machine_guid();
    if (!guid) return guid.error();
    return key_from_text(*guid);
}

Key256 derive_user_key(std::string_view user_id) { return key_from_text(user_id); }

Result<Bytes> encrypt_with_machine_key(std::string_view plaintext) {
    auto key = derive_machine_key();
    if (!key) return key.error();
    auto blob = encrypt(plaintext, *key);
    secure_zero(key->data(), key->size());
    return blob;
}

Result<SecretString> decrypt_with_machine_key(const Bytes& blob) {
    // The length test comes first, so a short blob never costs a registry read.
    if (blob.size() < kNonceSize) return Error("Encrypted data too short");
    return decrypt_blob(blob, derive_machine_key());
}

Result<Bytes> encrypt_with_user_key(std::string_view plaintext, std::string_view user_id) {
    // The derived key is a temporary passed by value, and encrypt wipes that copy.
    return encrypt(plaintext, derive_user_key(user_id));
}

Result<SecretString> decrypt_with_user_key(const Bytes& blob, std::string_view user_id) {
    if (blob.size() < kNonceSize) return Error("Encrypted data too short");
    return decrypt_blob(blob, derive_user_key(user_id));
}

Result<SecretString> decrypt_to_text(Bytes&& bytes) {
    // Filled in place: moving a short string could leave its characters behind in the source, and
    // assigning from byte iterators builds a hidden temporary copy.
    SecretString secret;
    secret.mutable_str().resize(bytes.size());
    if (!bytes.empty()) std::memcpy(secret.mutable_str().data(), bytes.data(), bytes.size());
    // The input is wiped before the UTF-8 check, so it is cleared whichever way the check goes.
    secure_zero(bytes);
    bytes.clear();
    if (!is_valid_utf8(secret.str())) return Error("Invalid UTF-8 in decrypted data");
    return secret;
}

}  // namespace qm
