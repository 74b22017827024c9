#pragma once
// AES-256-GCM blobs (nonce, ciphertext, tag) under the machine key or a user's key.

#include <array>
#include <cstdint>
#include <string_view>

#include "support/hex.h"
#include "support/result.h"

namespace qm {

inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

using Key256 = std::array<std::uint8_t, 32>;

// SHA-256 of this machine's MachineGuid followed by the pass-phrase.
[[nodiscard]] Result<Key256> derive_machine_key();
// SHA-256 of the user id followed by the pass-phrase.
[[nodiscard]] Key256 derive_user_key(std::string_view user_id);

[[nodiscard]] Result<Bytes> encrypt_with_machine_key(std::string_view plaintext);
[[nodiscard]] Result<SecretString> decrypt_with_machine_key(const Bytes& blob);
[[nodiscard]] Result<Bytes> encrypt_with_user_key(std::string_view plaintext, std::string_view user_id);
[[nodiscard]] Result<SecretString> decrypt_with_user_key(const Bytes& blob, std::string_view user_id);
// Decrypted bytes as text ("Invalid UTF-8 in decrypted data"); the bytes are zeroed either way.
[[nodiscard]] Result<SecretString> decrypt_to_text(Bytes&& bytes);

}  // namespace qm
