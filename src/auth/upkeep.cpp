/*
 * Keeps the stored sign-in usable or ends it. ensure_valid_token applies the session age limit and
 * refreshes an ID token close to expiry. check_token_validity first renews a locally expired
 * token, then asks the account service and acts on the classified answer. When the service says
 * "expired", it renews once more and asks again. Writes go through store_if_unchanged against the
 * record as read, and removals go through delete_if_same_user by uid. Refresh errors are sorted by
 * searching their upper-cased message for keyword lists, and network calls block through
 * run_blocking.
 */
#include "auth/upkeep.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string_view>
#include <variant>

#include "auth/auth.h"
#include "auth/refresh.h"
#include "auth/usage.h"
#include "auth/validation.h"
#include "logging.h"
#include "runtime.h"
#include "support/clock.h"
#include "support/http.h"
#include "toast.h"
#include "tray.h"

namespace qm {

namespace {

using Kind = TokenValidationResult::Kind;

// ensure_valid_token refreshes when fewer than this many seconds remain: expires_at − now = 299
// refreshes, while 300 returns the token as it is.
constexpr std::int64_t kRefreshMarginSeconds = 300;
// Matched as substrings of the upper-cased message, so "Connection reset by peer" matches
// CONNECTION. Any of these words anywhere in the text counts.
constexpr std::array<std::string_view, 8> kNetworkWords = {"TIMEOUT", "CONNECTION",  "NETWORK", "FAILED TO SEND",
                                                           "DNS",     "RESOLVE", "TLS",     "CERTIFICATE"};
// Words meaning the refresh token itself will not work again, as opposed to a passing failure.
constexpr std::array<std::string_view, 5> kRefreshInvalidWords = {
    "TOKEN_EXPIRED", "INVALID_GRANT", "INVALID_REFRESH_TOKEN", "REFRESH TOKEN IS INVALID", "REFRESH TOKEN IS EXPIRED"};

std::string upper_message(const Error& error) {
    std::string out = error.message();
    // The cast to unsigned char keeps std::toupper defined for bytes above 127.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

template <std::size_t N>
bool holds_any(const std::string& text, const std::array<std::string_view, N>& words) {
    // True as soon as one word occurs anywhere in text; an empty text matches none.
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string::npos; });
}

bool holds(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

bool is_network_failure(const Error& error) {
    // A failure http::is_client_failure recognises counts as network trouble whatever its message
    // says.
    return holds_any(upper_message(error), kNetworkWords) || http::is_client_failure(error);
}

bool is_refresh_invalid(const Error& error) { return holds_any(upper_message(error), kRefreshInvalidWords); }

Result<AuthToken> refresh(const AuthToken& token) {
    return run_blocking([&] { return refresh_id_token(token.refresh_token); });
}

Result<TokenValidationResult> validate(const std::string& id_token) {
    return run_blocking([&] { return validate_token_status(id_token); });
}

// Stores a refreshed record over the one it was made from. "No authentication token found" when
// the sign-in went meanwhile.
Result<void> store_refreshed(const AuthToken& as_read, const AuthToken& refreshed) {
    // The current record is replaced whole by the refreshed one; its contents are not merged.
    auto stored = store_if_unchanged(as_read, [&](AuthToken) { return refreshed; }, "Failed to store refreshed token");
    if (!stored) return stored.error();
    // Any outcome other than Gone, including one where nothing was written, counts as success
    // here.
    if (*stored == StoreOutcome::Gone) return Error("No authentication token found");
    return {};
}

void send_forced_sign_out_event(const AuthToken& token, const char* reason, bool unless_expired) {
    // The event is sent with this ID token as its credential, so none is sent without one. With
    // unless_expired, none is sent when the token has expired locally.
    if (token.id_token.empty() || (unless_expired && is_token_expired(token.expires_at))) return;
    track_usage_event(token.id_token, "forced_sign_out", Json{{"reason", reason}});
}

// Removes the sign-in and tells the user, unless it had gone already (whoever removed it told them).
Result<void> remove_and_notify(const AuthToken& token, std::string_view failure_text) {
    auto deleted = delete_if_same_user(token.uid, failure_text);
    // A failed delete still shows the notice before its error is returned.
    if (!deleted || *deleted) notify_signed_out(token.email);
    if (!deleted) return deleted.error();
    return {};
}

// The removal (a failure is ignored), the notice and the request for a new menu.
void forced_sign_out(const AuthToken& token) {
    log_diagnostic("[AUTH] Forced sign-out");
    (void)remove_and_notify(token, "Failed to remove auth token");
    request_menu_rebuild();
}

void log_refresh_start(std::int64_t remaining) {
    if (remaining > 0) {
        // For example, remaining 125 logs "2m 5s" and remaining −40 logs "40s ago".
        log_diagnostic("[AUTH] Token expires soon (in {}m {}s), refreshing...", remaining / 60, remaining % 60);
    } else {
        log_diagnostic("[AUTH] Token expired ({}s ago), refreshing...", -remaining);
    }
}

Result<AuthToken> remove_too_old_session(const AuthToken& token) {
    // If removal fails, its error is returned instead of the 30-day message, and no menu rebuild
    // is requested.
    if (auto removed = remove_and_notify(token, "Failed to remove expired session token"); !removed)
        return removed.error();
    request_menu_rebuild();
    return Error("Session expired after 30 days. Please sign in again.");
}

Result<AuthToken> refresh_expiring(const AuthToken& token) {
    // Nothing can renew the token, and the record is left stored.
    if (token.refresh_token.empty())
        return Error("Token is expiring but no refresh token available. User must re-authenticate.");
    auto refreshed = refresh(token);
    if (refreshed) {
        // A renewal the service granted but that could not be stored is reported as an error, not
        // returned.
        if (auto stored = store_refreshed(token, *refreshed); !stored) return stored.error();
        return refreshed;
    }
    // Only these messages remove the sign-in. Any other failure, such as a network one, is
    // returned and the sign-in is kept.
    if (is_refresh_invalid(refreshed.error()) || holds(upper_message(refreshed.error()), "USER MUST RE-AUTHENTICATE")) {
        if (auto removed = remove_and_notify(token, "Failed to remove invalid refresh token"); !removed)
            return removed.error();
        return Error("Refresh token is invalid or revoked. User must re-authenticate.");
    }
    return refreshed.error();
}

}  // namespace

Result<AuthToken> ensure_valid_token() {
    auto read = require_stored_sign_in();
    if (!read) return read.error();
    const AuthToken token = std::move(*read);
    // Age is checked before expiry, so a too-old session is removed even while its ID token is
    // still good.
    if (is_session_too_old(token.created_at)) return remove_too_old_session(token);
    const std::int64_t remaining = token.expires_at - unix_now();
    if (remaining >= kRefreshMarginSeconds) return token;
    log_refresh_start(remaining);
    return refresh_expiring(token);
}

namespace {

// What the validation of `token` says, acted on. `refreshed`: `token` is a new record, made from
// `as_read` after the service said the ID token had expired, and not stored yet.
Result<bool> act_on_validation(const AuthToken& as_read, const AuthToken& token, const TokenValidationResult& answer,
                               bool refreshed) {
    // Returns true to keep the sign-in and false when it has ended. Revoked, Invalid,
    // EmailNotVerified and Disabled break out of the switch into forced_sign_out below.
    switch (answer.kind) {
        case Kind::Valid: {
            // A refreshed record is stored only now, after the service accepted its ID token.
            if (refreshed) {
                if (auto stored = store_refreshed(as_read, token); !stored) return stored.error();
                return true;
            }
            // Only last_validation_at changes, on the record current at write time.
            auto stored = store_if_unchanged(
                as_read,
                [](AuthToken current) {
                    current.last_validation_at = unix_now();
                    return current;
                },
                "Failed to update validation timestamp");
            if (!stored) return stored.error();
            if (*stored == StoreOutcome::Gone) return Error("No authentication token found");
            return true;
        }
        // For the original token the event is skipped when it has expired locally. A refreshed
        // token always sends it.
        case Kind::Revoked: send_forced_sign_out_event(token, "revoked", !refreshed); break;
        case Kind::Invalid: send_forced_sign_out_event(token, "invalid", false); break;
        case Kind::EmailNotVerified: send_forced_sign_out_event(token, "email_not_verified", false); break;
        // A disabled account sends no usage event but is still signed out.
        case Kind::Disabled: break;
        case Kind::Failed:
            if (refreshed) return false;  // caller removes
            log_diagnostic("[AUTH] Token validation API error (non-fatal) - preserving token for offline mode ({}): {}",
                           token.refresh_token.empty() ? "no refresh token available"
                                                       : "will attempt refresh on next check",
                           answer.message);
            return true;
        case Kind::Expired: return false;  // only reached for a refreshed token; caller removes
    }
    forced_sign_out(token);
    return false;
}

// A renewal after the service said "expired" failed: some failures end the sign-in.
bool on_refresh_refused(const AuthToken& token, const Error& error) {
    // The checks run in order, so "EMAIL_NOT_VERIFIED" wins over the others. Any message
    // containing DISABLED counts as disabled. Every other error, including network ones, keeps the
    // sign-in and returns true.
    const std::string text = upper_message(error);
    std::optional<const char*> reason;
    if (holds(text, "EMAIL_NOT_VERIFIED")) {
        reason = "email_not_verified";
    } else if (holds(text, "USER_DISABLED") || holds(text, "DISABLED")) {
        // no usage event
    } else if (is_refresh_invalid(error)) {
        reason = "refresh_token_invalid";
    } else {
        log_diagnostic("[AUTH] Token refresh failed - keeping the sign-in for offline mode: {}", error.message());
        return true;
    }
    // The event is skipped when the token has expired locally.
    if (reason) send_forced_sign_out_event(token, *reason, true);
    forced_sign_out(token);
    return false;
}

// The service says the ID token has expired: renew it once and ask again.
Result<bool> handle_expired(const AuthToken& token) {
    if (token.refresh_token.empty()) {
        // Only the notice is given here; the record stays stored for the caller.
        notify_owned("Your session expired. Please sign in again to enable automatic token refresh.", false);
        return false;  // caller removes
    }
    auto refreshed = refresh(token);
    // A refused renewal decides the result, and no second validation is made.
    if (!refreshed) return on_refresh_refused(token, refreshed.error());
    auto answer = validate(refreshed->id_token);
    // A failed validation of the new token is returned, and the new token is not stored.
    if (!answer) return answer.error();
    // The original record is passed as as_read, so a Valid answer stores the new record over it.
    return act_on_validation(token, *refreshed, *answer, true);
}

// Step before the validation: a locally expired ID token is renewed first when it can be.
// Gives the result when it is already decided, else the record to validate.
Result<std::variant<bool, AuthToken>> refresh_before_validation(const AuthToken& token) {
    using Outcome = std::variant<bool, AuthToken>;
    // The token goes to validation unchanged when it has not expired locally, cannot be renewed,
    // or the session is too old.
    if (!is_token_expired(token.expires_at) || token.refresh_token.empty() || is_session_too_old(token.created_at))
        return Outcome(token);
    auto refreshed = refresh(token);
    if (refreshed) {
        if (auto stored = store_refreshed(token, *refreshed); !stored) return stored.error();
        return Outcome(std::move(*refreshed));
    }
    // Network trouble is tested before the invalid-token words. A timeout keeps the sign-in
    // without asking the service.
    if (is_network_failure(refreshed.error())) {
        log_diagnostic("[AUTH] Token refresh failed (network) - preserving token for offline mode");
        return Outcome(true);
    }
    if (is_refresh_invalid(refreshed.error())) {
        forced_sign_out(token);
        return Outcome(false);
    }
    // Other refresh failures fall back to validating the old token and let the service decide.
    return Outcome(token);
}

}  // namespace

Result<bool> check_token_validity() {
    auto read = require_stored_sign_in();
    if (!read) return read.error();
    auto first = refresh_before_validation(*read);
    if (!first) return first.error();
    // A result decided before validation is returned without contacting the service.
    if (auto* decided = std::get_if<bool>(&*first)) return *decided;
    const AuthToken token = std::get<AuthToken>(std::move(*first));
    auto answer = validate(token.id_token);
    if (!answer) return answer.error();
    // Only Expired leads to handle_expired, which renews once and validates again.
    if (answer->kind == Kind::Expired) return handle_expired(token);
    // The same record serves as both as_read and token, marked as not refreshed.
    return act_on_validation(token, token, *answer, false);
}

}  // namespace qm
