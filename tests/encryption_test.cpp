/*
 * Checks the text encryption helpers that use a machine key and a per-user key, against a
 * simulated desktop registry. Each key is the SHA-256 of an identifier followed by the build's
 * passphrase. For the machine key, the identifier is the MachineGuid value under the registry's
 * Cryptography key. The tests cover round trips, the fixed 28-byte growth of every blob, separate
 * error texts for short, damaged or foreign blobs, and how registry failures show up both as
 * errors and as stderr lines.
 */
#include "encryption.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>

#include "platform/sim/desktop.h"
#include "support/build_settings.h"

namespace qm {
namespace {

using platform::RegistryRoot;
using platform::RegistryValueType;
using ::testing::StartsWith;

constexpr const char* kCrypto = "SOFTWARE\\Microsoft\\Cryptography";

platform::sim::SimRegistry& registry() { return platform::sim::desktop().registry(); }

// Computes the expected key with plain OpenSSL, apart from the code under test, so derivation is
// checked against an outside result.
Key256 sha256(const std::string& text) {
    Key256 out{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data());
    return out;
}

TEST(Encryption, MachineKeyRoundTripWithFreshNonces) {
    auto a = encrypt_with_machine_key("secret token");
    auto b = encrypt_with_machine_key("secret token");
    ASSERT_TRUE(a.ok() && b.ok());
    // A blob is the text plus 28 bytes, here 12 + 28 = 40. Two blobs of the same text must still
    // differ, and each must decrypt on its own.
    EXPECT_EQ(a->size(), std::string("secret token").size() + 28);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(decrypt_with_machine_key(*a)->str(), "secret token");
    EXPECT_EQ(decrypt_with_machine_key(*b)->str(), "secret token");
}

TEST(Encryption, EmptyTextIsA28ByteBlob) {
    auto blob = encrypt_with_user_key("", "user-1");
    ASSERT_TRUE(blob.ok());
    // Even with no text the blob keeps its 28 bytes, and it decrypts to an empty string rather
    // than to an error.
    EXPECT_EQ(blob->size(), 28u);
    EXPECT_EQ(decrypt_with_user_key(*blob, "user-1")->str(), "");
}

TEST(Encryption, KeysAreSha256OfIdFollowedByPassPhrase) {
    const std::string& pass = build_settings().encryption_passphrase;
    EXPECT_EQ(derive_user_key("uid-42"), sha256("uid-42" + pass));
    EXPECT_EQ(*derive_machine_key(), sha256(std::string(platform::sim::kDefaultMachineGuid) + pass));
    // Trailing NULs of the registry value are not part of the identifier.
    std::string padded = std::string(platform::sim::kDefaultMachineGuid) + std::string(3, '\0');
    registry().put_string(RegistryRoot::LocalMachine, kCrypto, "MachineGuid", padded);
    // Expects the same hash as the unpadded read above, so any NUL kept in the identifier would
    // change the key and fail here.
    EXPECT_EQ(*derive_machine_key(), sha256(std::string(platform::sim::kDefaultMachineGuid) + pass));
}

TEST(Encryption, BlobFailuresHaveTheirOwnTexts) {
    auto blob = *encrypt_with_user_key("hello", "alice");
    struct Case {
        const char* name;
        Bytes data;
        const char* user;
        std::string expected_prefix;
    };
    Bytes tampered = blob;
    // Flips one bit at offset 14 of the 33-byte blob (5 + 28), which must make decryption fail
    // rather than yield altered text.
    tampered[14] ^= 0x01;
    // The length check and decryption give different texts. 11 bytes is refused as too short, but
    // 12 and even 27 bytes pass that check and fail in decryption, as do a damaged blob and a blob
    // opened with another account's key.
    const Case cases[] = {
        {"11 bytes", Bytes(11, 0), "alice", "Encrypted data too short"},
        {"12 bytes", Bytes(12, 0), "alice", "Failed to decrypt data: "},
        {"27 bytes", Bytes(27, 0), "alice", "Failed to decrypt data: "},
        {"tampered", tampered, "alice", "Failed to decrypt data: "},
        {"another account", blob, "bob", "Failed to decrypt data: "},
    };
    for (const auto& c : cases) {
        auto r = decrypt_with_user_key(c.data, c.user);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_THAT(r.error().message(), StartsWith(c.expected_prefix)) << c.name;
    }
    // The machine-key path applies the same length limit with the exact same message.
    EXPECT_EQ(decrypt_with_machine_key(Bytes(11, 0)).error().message(), "Encrypted data too short");
}

TEST(Encryption, DecryptedBytesMustBeUtf8) {
    auto blob = encrypt_with_user_key(std::string("\xff\xfe", 2), "alice");
    ASSERT_TRUE(blob.ok());
    // Encryption accepts any bytes. Only the decrypted bytes are checked as UTF-8, so these two
    // bytes give this error.
    EXPECT_EQ(decrypt_with_user_key(*blob, "alice").error().message(), "Invalid UTF-8 in decrypted data");
}

TEST(Encryption, ShortBlobIsRefusedBeforeTheRegistryIsRead) {
    // Opening the key is set to fail, which would print to stderr. Empty captured output shows the
    // 5-byte blob is refused before any registry access.
    registry().fail_open(RegistryRoot::LocalMachine, kCrypto, platform::kStatusAccessDenied);
    ::testing::internal::CaptureStderr();
    auto r = decrypt_with_machine_key(Bytes(5, 0));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.error().message(), "Encrypted data too short");
}

TEST(Encryption, RegistryFailuresOfTheMachineKey) {
    struct Case {
        const char* name;
        void (*arrange)();
        std::string error;
        std::string stderr_text;
    };
    // Each case breaks the MachineGuid source one way. A missing value, an overlong value and a
    // failing open print a status line. A value of the wrong type or with invalid UTF-16 data
    // fails with its error alone.
    const Case cases[] = {
        {"value missing", [] { registry().remove_value(RegistryRoot::LocalMachine, kCrypto, "MachineGuid"); },
         "Failed to read MachineGuid from registry", "Failed to read MachineGuid from registry, error: WIN32_ERROR(2)\n"},
        {"value longer than the buffer",
         [] { registry().put_string(RegistryRoot::LocalMachine, kCrypto, "MachineGuid", std::string(300, 'a')); },
         "Failed to read MachineGuid from registry",
         "Failed to read MachineGuid from registry, error: WIN32_ERROR(234)\n"},
        {"DWORD value", [] { registry().put_dword(RegistryRoot::LocalMachine, kCrypto, "MachineGuid", 7); },
         "MachineGuid is not a string value", ""},
        {"unpaired surrogate",
         [] {
             registry().put_raw(RegistryRoot::LocalMachine, kCrypto, "MachineGuid", RegistryValueType::String,
                                {0x41, 0x00, 0x00, 0xD8, 0x00, 0x00});
         },
         "Invalid UTF-16 in MachineGuid", ""},
        // Last: a failing open cannot be undone.
        {"key cannot be opened",
         [] { registry().fail_open(RegistryRoot::LocalMachine, kCrypto, platform::kStatusAccessDenied); },
         "Failed to open Cryptography registry key",
         "Failed to open Cryptography registry key, error: WIN32_ERROR(5)\n"},
    };
    for (const auto& c : cases) {
        // Rebuilds the key with a short valid value before each case, so one case's damage does
        // not carry into the next.
        platform::sim::desktop().registry().remove_key(RegistryRoot::LocalMachine, kCrypto);
        registry().put_string(RegistryRoot::LocalMachine, kCrypto, "MachineGuid", "guid");
        c.arrange();
        ::testing::internal::CaptureStderr();
        auto key = derive_machine_key();
        // Encryption derives the key again by itself, so it must fail with the same message as
        // derive_machine_key.
        auto blob = encrypt_with_machine_key("x");
        std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(key.ok()) << c.name;
        EXPECT_EQ(key.error().message(), c.error) << c.name;
        EXPECT_EQ(blob.error().message(), c.error) << c.name;
        // Each attempt reports its status again.
        EXPECT_EQ(err, c.stderr_text + c.stderr_text) << c.name;
    }
    // Every failing path, the failed open included, must leave no registry handle open.
    EXPECT_EQ(registry().open_handle_count(), 0u);
}

}  // namespace
}  // namespace qm
