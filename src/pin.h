#pragma once
// The PIN record: one salted PBKDF2-HMAC-SHA-256 hash in pin_auth. It only gates the triggers
// editor; it takes no part in the encryption of sensitive replacements.

#include <string_view>

#include "database.h"
#include "support/result.h"

namespace qm {

// "PIN must be at least 4 characters" is shown when a new PIN is shorter (Unicode scalar values).
inline constexpr std::size_t kMinPinLength = 4;
inline constexpr const char* kPinTooShort = "PIN must be at least 4 characters";
[[nodiscard]] bool pin_length_ok(std::string_view pin);

// Stores a new PIN on a connection whose lock the caller holds; the old record is replaced in one
// transaction, so a failed insert keeps it.
[[nodiscard]] Result<void> store_pin_hash(Connection& conn, std::string_view pin);
// Takes the database lock and stores the PIN.
[[nodiscard]] Result<void> save_pin(std::string_view pin);
// True when the PIN matches the stored one; an error (never a match) when there is no record.
[[nodiscard]] Result<bool> verify_pin(std::string_view pin);
[[nodiscard]] Result<bool> is_pin_set();

}  // namespace qm
