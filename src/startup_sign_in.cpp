/*
 * Restores a stored sign-in at start-up in two passes that share only the stored record. Each step
 * reads that record afresh through stored_sign_in, because an earlier step may have removed or
 * replaced it. evaluate_startup_auth_state asks check_token_validity, removes a record it rejects,
 * and keeps the record when the check itself fails. restore_startup_sign_in renews an expired or
 * too old record through its refresh token, removes one that cannot be renewed or whose refresh
 * was refused, and schedules a delayed refresh-token request for a usable record that lacks one.
 * Diagnostics are written only when debug logging is on, and no step returns an error.
 */
#include "startup_sign_in.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>

#include "auth/auth.h"
#include "auth/refresh.h"
#include "auth/refresh_token.h"
#include "auth/upkeep.h"
#include "auth/usage.h"
#include "database.h"
#include "logging.h"
#include "runtime.h"

namespace qm {

namespace {

// Prefix of every diagnostic line from this file, so they can be picked out of the shared
// diagnostic log.
constexpr std::string_view kTag = "Auto sign-in at startup: ";

// The identity provider answers INVALID_REFRESH_TOKEN for a garbage token and for a deleted user,
// and USER_DISABLED for a disabled one: neither token can ever be refreshed again.
constexpr std::array<std::string_view, 7> kRevokedWords = {"USER_NOT_FOUND",   "TOKEN_EXPIRED",         "INVALID_GRANT",
                                                           "CREDENTIAL_MISMATCH", "INVALID_ARGUMENT",
                                                           "INVALID_REFRESH_TOKEN", "USER_DISABLED"};

// Upper-cases byte by byte; the cast to unsigned char keeps bytes above 127 from reaching toupper
// as negative values.
std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// Formats nothing when debug logging is off, so the arguments cost only their evaluation.
template <typename... Args>
void diagnostic(fmt::format_string<Args...> format, Args&&... args) {
    if (!debug_logging()) return;
    write_diagnostic_line(std::string(kTag) + fmt::format(format, std::forward<Args>(args)...));
}

// A read that fails counts as no sign-in.
std::optional<AuthToken> stored_sign_in() {
    // Any read failure is folded into "no sign-in", so callers never see a database error.
    auto read = read_stored_sign_in();
    if (!read) return std::nullopt;
    return std::move(*read);
}

// Deletes only when the stored record still belongs to the token's uid, so a different user who
// signed in meanwhile is kept; a failed delete is ignored.
void remove_and_notify(const AuthToken& token) {
    notify_signed_out(token.email);
    (void)delete_if_same_user(token.uid, "Failed to remove auth token");
}

// check_token_validity may already have deleted the record, so it is read again; only a record
// still present is removed and the user notified.
void on_not_valid() {
    diagnostic("Token validation failed - check_token_validity returned false (see previous logs for specific reason)");
    auto again = stored_sign_in();
    if (!again) {
        diagnostic("Token already removed by check_token_validity()");
        return;
    }
    diagnostic("Removing token from database (token was still present)");
    remove_and_notify(*again);
}

// Debug-only explanation of why no record was found; nothing is changed.
void log_no_sign_in() {
    diagnostic("No token found after evaluate_startup_auth_state() - user is not signed in");
    diagnostic("This could mean:");
    diagnostic("  1. Token was never stored (user never signed in)");
    diagnostic("  2. Token was removed by check_token_validity() (check logs above for reason)");
    diagnostic("  3. Token was removed by another code path");
}

// Three outcomes: a revoked or invalid refresh token removes the sign-in, a missing API key keeps
// it so a later retry can work, and any other error (such as a network failure) also keeps it.
void on_refresh_failure(const AuthToken& token, const Error& error) {
    diagnostic("Failed to refresh token - {} - user will need to sign in again", error.message());
    const std::string text = error.full();
    if (is_revoked_refresh_error(text)) {
        diagnostic("Refresh token is invalid/revoked - clearing token and requiring re-authentication");
        remove_and_notify(token);
    } else if (is_missing_api_key_error(text)) {
        diagnostic(
            "Refresh failed due to missing Firebase config - preserving token (user can retry after setting "
            "FIREBASE_API_KEY)");
    }
}

// An expired or too old sign-in: renewed when it can be. True when a usable sign-in is stored.
bool restore_expired(const AuthToken& token) {
    // Returns false both when the record was removed and when a refresh failed and the record was
    // kept; the caller treats both the same and stops.
    diagnostic("Token expired, attempting to restore session with refresh token");
    const bool too_old = is_session_too_old(token.created_at);
    if (token.refresh_token.empty() || too_old) {
        if (too_old) diagnostic("Session expired (30 days) - user must sign in again");
        else diagnostic("Token expired and no refresh token - user must sign in again");
        remove_and_notify(token);
        return false;
    }
    diagnostic("Attempting to refresh expired token (has refresh token, session not expired)");
    // The refresh is asynchronous work; run_blocking holds this thread until it finishes, so the
    // store below sees its result.
    auto refreshed = run_blocking([&] { return refresh_id_token(token.refresh_token); });
    if (!refreshed) {
        on_refresh_failure(token, refreshed.error());
        return false;
    }
    diagnostic("Successfully refreshed expired token - user stays signed in");
    // Counts this start as a launch with the freshly issued ID token before that token is stored.
    track_usage_event(refreshed->id_token, "launch", std::nullopt);
    // The database lock is held only for the store; if the lock cannot be taken, the refreshed
    // token is not stored and false is returned.
    Database db = database_handle();
    auto lock = db.lock();
    return lock && store_auth_token(lock->conn(), *refreshed).ok();
}

}  // namespace

// Substring match on the upper-cased text, so "error: invalid_grant" matches INVALID_GRANT
// anywhere in the message.
bool is_revoked_refresh_error(std::string_view text) {
    const std::string upper_text = upper(text);
    return std::any_of(kRevokedWords.begin(), kRevokedWords.end(),
                       [&](std::string_view word) { return upper_text.find(word) != std::string::npos; });
}

// Upper-cases the text first, so the phrase matches in any letter case.
bool is_missing_api_key_error(std::string_view text) {
    return upper(text).find("FIREBASE API KEY NOT CONFIGURED") != std::string::npos;
}

// A failed check (Result error) leaves the record in place for offline use; only a definite "not
// valid" removes it.
void evaluate_startup_auth_state() {
    auto token = stored_sign_in();
    if (!token) return;
    diagnostic("Found stored token, checking validity...");
    diagnostic("Token email: {}, has_refresh_token: {}, is_expired: {}, is_session_expired: {}", token->email,
               !token->refresh_token.empty(), is_token_expired(token->expires_at),
               is_session_too_old(token->created_at));
    // Three cases follow: an error keeps the record, false removes it through on_not_valid, and
    // true goes on to ensure_valid_token.
    auto valid = check_token_validity();
    if (!valid) {
        diagnostic("Token validation failed with error (network/transient) - {} - falling back to offline grace period",
                   valid.error().message());
        return;
    }
    // A false answer from check_token_validity leads to on_not_valid, which removes the record if
    // it is still stored.
    if (!*valid) {
        on_not_valid();
        return;
    }
    // The result of ensure_valid_token is ignored; a failure there leaves the sign-in as it is.
    diagnostic("Token check completed - user session preserved (check logs above for validation details)");
    (void)ensure_valid_token();
}

// Must run after evaluate_startup_auth_state, which may have removed the record this function
// reads.
void restore_startup_sign_in() {
    auto token = stored_sign_in();
    if (!token) {
        log_no_sign_in();
        return;
    }
    // Either limit sends the record through restore_expired; a false result means there is no
    // usable sign-in, so nothing more is done.
    if (is_token_expired(token->expires_at) || is_session_too_old(token->created_at)) {
        if (!restore_expired(*token)) return;
    }
    // Read again, because a successful refresh replaced the record read above.
    auto current = stored_sign_in();
    if (!current) return;
    diagnostic("User signed in with valid token - triggering cloud sync");
    // A record without a refresh token gets one later from the delayed task rather than during
    // start-up.
    if (current->refresh_token.empty()) spawn_delayed_refresh_token_task();
    // The cloud-initialisation thread (first restore and sync) starts here with the cloud sync.
}

// Fire-and-forget on the runtime: the task runs kDelayedRefreshTokenWait after this call and
// ignores what ensure_refresh_token returns.
void spawn_delayed_refresh_token_task() {
    runtime_handle().spawn_after(kDelayedRefreshTokenWait, [] { (void)ensure_refresh_token(); });
}

}  // namespace qm
