#pragma once
// Keeping the stored sign-in usable, and ending it (forced sign-out) when it cannot be kept.

#include "database.h"
#include "support/result.h"

namespace qm {

// The stored sign-in with an ID token good for at least 300 s more, refreshed first when needed.
// Applies the 30-day limit; removes a sign-in whose refresh token is no longer good.
[[nodiscard]] Result<AuthToken> ensure_valid_token();

// Asks the account service whether the stored sign-in still holds, refreshing a locally expired
// ID token first. True: it stays (valid, refreshed, or kept offline through network trouble).
// False: it has ended; mostly removed here already, else the caller removes it.
[[nodiscard]] Result<bool> check_token_validity();

}  // namespace qm
