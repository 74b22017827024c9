#pragma once
// Obtaining a refresh token from the account service for a sign-in that came without one.

#include <string>

#include "support/result.h"

namespace qm {

// The refresh token the account service hands out for a still valid ID token.
[[nodiscard]] Result<std::string> fetch_refresh_token(const std::string& id_token);
// Gives the stored sign-in a refresh token when it has none and its ID token is still good.
// Waits for the network through run_blocking (inline on a runtime worker).
[[nodiscard]] Result<void> ensure_refresh_token();

}  // namespace qm
