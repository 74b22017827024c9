#pragma once
// Signing in again at start-up from the stored sign-in, in two stages: before the toast channel
// exists (validation with the account service) and just before the main loop (refresh of an
// expired ID token, the 30-day limit, and the work of a signed-in user).

#include <chrono>
#include <string_view>

namespace qm {

inline constexpr auto kDelayedRefreshTokenWait = std::chrono::milliseconds(500);

// First stage: validates the stored sign-in; one the service ends is removed. Never fails.
void evaluate_startup_auth_state();
// Second stage: refreshes an expired ID token or removes a sign-in that can no longer be used;
// a valid one without a refresh token gets one from a delayed task. Never fails.
void restore_startup_sign_in();
// Spawns the task that waits 500 ms, then asks for a refresh token (result ignored).
void spawn_delayed_refresh_token_task();

// A refresh error that says the refresh token is invalid or revoked (matched upper-cased).
[[nodiscard]] bool is_revoked_refresh_error(std::string_view text);
// A refresh error that says the identity provider's API key is missing.
[[nodiscard]] bool is_missing_api_key_error(std::string_view text);

}  // namespace qm
