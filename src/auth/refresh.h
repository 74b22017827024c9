#pragma once
// Renewing the ID token with the identity provider's secure-token service.

#include <string>

#include "database.h"
#include "support/result.h"

namespace qm {

inline constexpr const char* kApiKeyVariable = "FIREBASE_API_KEY";
inline constexpr const char* kApiKeyPlaceholder = "YOUR_FIREBASE_API_KEY_HERE";

// Exchanges the refresh token for a new ID token, validates that token and returns the new record
// for the caller to store. Callers tell the errors apart by their words (INVALID_GRANT,
// TOKEN_EXPIRED, USER_DISABLED, ...). An answer that the account does not exist removes the
// stored sign-in that carries this refresh token.
[[nodiscard]] Result<AuthToken> refresh_id_token(const std::string& refresh_token);

}  // namespace qm
