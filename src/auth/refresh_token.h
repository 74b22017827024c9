#pragma once
// Obtaining a refresh token from the account service for a sign-in that came without one.

#include <string>

#include "support/http.h"
#include "support/result.h"

namespace qm {

// The refresh token the account service hands out for a still valid ID token.
[[nodiscard]] Result<std::string> fetch_refresh_token(const std::string& id_token);

namespace refresh_token_answers {
// The refresh token a hand-out answer carries.
[[nodiscard]] Result<std::string> read_refresh_token_answer(const http::Response& response);
}  // namespace refresh_token_answers
// Gives the stored sign-in a refresh token when it has none and its ID token is still good.
// Waits for the network through run_blocking (inline on a runtime worker).
[[nodiscard]] Result<void> ensure_refresh_token();

}  // namespace qm
