#pragma once
// The account: the stored sign-in's helpers and the records of the account service's answers.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "database.h"
#include "support/result.h"

namespace qm {

// The `data` object of a successful token validation.
struct FirebaseUserInfo {
    std::string uid;
    std::optional<std::string> email;
    bool email_verified = false;
    std::string expires_at;  // ISO-8601 UTC text
    std::optional<std::string> request_id;
};

// Builds the stored sign-in of a new session from a validated ID token (no refresh token).
[[nodiscard]] Result<AuthToken> new_token_record(std::string id_token, std::string hardware_id,
                                                 const FirebaseUserInfo& info);
[[nodiscard]] Result<AuthToken> new_token_record_with_refresh(std::string id_token, std::string refresh_token,
                                                              const FirebaseUserInfo& info,
                                                              std::string hardware_id);

// True from the very second `expires_at` names.
[[nodiscard]] bool is_token_expired(std::int64_t expires_at);
// True once a session is more than 30 days old.
[[nodiscard]] bool is_session_too_old(std::int64_t created_at);
// An RFC 3339 time in whole Unix seconds, or "Failed to parse expires_at timestamp".
[[nodiscard]] Result<std::int64_t> parse_expires_at(std::string_view text);
// The e-mail, or "(no email)"; for diagnostic lines only.
[[nodiscard]] std::string display_email(const FirebaseUserInfo& info);

inline constexpr std::int64_t kSessionLimitSeconds = 2'592'000;

// Tells the user a stored sign-in was removed: "{} signed out of Orvex Cloud" with a non-empty
// e-mail, else "Signed out of Orvex Cloud".
void notify_signed_out(const std::optional<std::string>& email);

// The stored sign-in, read under the store's lock ("Failed to acquire database lock: {}").
[[nodiscard]] Result<std::optional<AuthToken>> read_stored_sign_in();
// The same, with "No authentication token found" when none is stored.
[[nodiscard]] Result<AuthToken> require_stored_sign_in();

enum class StoreOutcome {
    Stored,      // `updated` replaced the record as read
    Superseded,  // the same account's record changed meanwhile (a newer refresh): kept as it is
    Gone,        // signed out (or another account signed in) meanwhile: nothing written
};
// While the stored sign-in is still `as_read` (same uid and ID token), stores what `update` makes
// of the stored record, all under one hold of the lock; so no network answer undoes a sign-out or
// a newer refresh made while it was awaited. A failed write is wrapped in `failure_text`.
[[nodiscard]] Result<StoreOutcome> store_if_unchanged(const AuthToken& as_read,
                                                      const std::function<AuthToken(AuthToken stored)>& update,
                                                      std::string_view failure_text);
// Deletes the stored sign-in when it still belongs to `uid`; true when one was deleted.
[[nodiscard]] Result<bool> delete_if_same_user(std::string_view uid, std::string_view failure_text);

}  // namespace qm
