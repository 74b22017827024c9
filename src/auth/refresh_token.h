#pragma once
// Obtaining a refresh token from the account service for a sign-in that came without one.

#include <string>

#include "support/result.h"

namespace qm {

// The refresh token the account service hands out for a still valid ID token.
[[nodiscard]] Result<std::string> fetch_refresh_token(const std::string& id_token);

}  // namespace qm
