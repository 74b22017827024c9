/*
 * Manages the stored sign-in record: building new records from validated user info, checking
 * expiry and session age, and parsing the expiry text. It also reads, conditionally replaces and
 * deletes the record in the database. store_if_unchanged and delete_if_same_user hold the database
 * lock across the whole read-check-write, so the record cannot change between the check and the
 * write. notify_signed_out tells the user when a record was removed.
 */
#include "auth/auth.h"

#include <cctype>

#include "support/clock.h"
#include "support/time_format.h"
#include "toast.h"

namespace qm {

Result<AuthToken> new_token_record_with_refresh(std::string id_token, std::string refresh_token,
                                                const FirebaseUserInfo& info, std::string hardware_id) {
    // Fails only when the expiry text cannot be parsed. A missing e-mail is stored empty, and
    // created_at = now starts the 30-day clock that is_session_too_old checks.
    const std::int64_t now = unix_now();
    auto expires_at = parse_expires_at(info.expires_at);
    if (!expires_at) return expires_at.error();
    AuthToken token;
    token.id_token = std::move(id_token);
    token.refresh_token = std::move(refresh_token);
    token.email = info.email.value_or("");
    token.uid = info.uid;
    token.expires_at = *expires_at;
    token.hardware_id = std::move(hardware_id);
    token.created_at = now;
    return token;
}

Result<AuthToken> new_token_record(std::string id_token, std::string hardware_id, const FirebaseUserInfo& info) {
    return new_token_record_with_refresh(std::move(id_token), std::string(), info, std::move(hardware_id));
}

// Expiry counts from its exact second, while a session is too old only strictly past the limit.
bool is_token_expired(std::int64_t expires_at) { return unix_now() >= expires_at; }

bool is_session_too_old(std::int64_t created_at) { return unix_now() - created_at > kSessionLimitSeconds; }

namespace {

// The second reading, "%Y-%m-%dT%H:%M:%S%.fZ" with a literal Z: like RFC 3339, but its numbers
// need no zero padding. Rewritten padded, it goes through the same checks of the date and time.
std::optional<std::string> padded_literal_z(std::string_view text) {
    // `number` reads up to max_digits digits and fails on none; `literal` consumes one expected
    // character. A one-digit month such as 3 is rewritten as 03, and a shorter year is zero-padded
    // to four digits.
    std::size_t pos = 0;
    auto number = [&](std::size_t max_digits, int& out) {
        const std::size_t start = pos;
        out = 0;
        while (pos < text.size() && pos - start < max_digits && std::isdigit(static_cast<unsigned char>(text[pos])))
            out = out * 10 + (text[pos++] - '0');
        return pos > start;
    };
    // `&& ++pos` advances on a match; pos is at least 1 after the increment, so the expression
    // reads as true.
    auto literal = [&](char c) { return pos < text.size() && text[pos] == c && ++pos; };
    int year, month, day, hour, minute, second;
    if (!(number(4, year) && literal('-') && number(2, month) && literal('-') && number(2, day) && literal('T') &&
          number(2, hour) && literal(':') && number(2, minute) && literal(':') && number(2, second)))
        return std::nullopt;
    const std::size_t fraction_start = pos;
    if (literal('.'))
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
    // The fraction keeps its dot and its digits as written; it may be empty, or a lone dot.
    const std::string_view fraction = text.substr(fraction_start, pos - fraction_start);
    if (!literal('Z') || pos != text.size()) return std::nullopt;
    // Out-of-range fields such as month 13 are not checked here; parse_rfc3339_seconds refuses
    // them.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}Z", year, month, day, hour, minute, second, fraction);
}

}  // namespace

// Strict RFC 3339 is tried first; the unpadded literal-Z form is tried only when that fails.
Result<std::int64_t> parse_expires_at(std::string_view text) {
    auto parsed = parse_rfc3339_seconds(text);
    if (!parsed) {
        if (auto padded = padded_literal_z(text)) parsed = parse_rfc3339_seconds(*padded);
    }
    if (!parsed) return Error("Failed to parse expires_at timestamp");
    return *parsed;
}

std::string display_email(const FirebaseUserInfo& info) {
    return info.email ? *info.email : std::string("(no email)");
}

void notify_signed_out(const std::optional<std::string>& email) {
    if (email && !email->empty()) {
        notify_owned(fmt::format("{} signed out of Orvex Cloud", *email), false);
    } else {
        notify_owned("Signed out of Orvex Cloud", false);
    }
}

Result<std::optional<AuthToken>> read_stored_sign_in() {
    Database db = database_handle();
    auto lock = db.lock();
    if (!lock) return lock_error(lock.error());
    return load_auth_token(lock->conn());
}

Result<AuthToken> require_stored_sign_in() {
    auto stored = read_stored_sign_in();
    if (!stored) return stored.error();
    if (!*stored) return Error("No authentication token found");
    return std::move(**stored);
}

// Gone means no record is stored or it has another uid; Superseded means the same uid with another
// ID token. Only otherwise is `update` given the stored record (not as_read), so fields written
// since are passed to it. A read failure is also wrapped in failure_text.
Result<StoreOutcome> store_if_unchanged(const AuthToken& as_read, const std::function<AuthToken(AuthToken)>& update,
                                       std::string_view failure_text) {
    Database db = database_handle();
    auto lock = db.lock();
    if (!lock) return lock_error(lock.error());
    auto stored = load_auth_token(lock->conn());
    if (!stored) return Error(stored.error()).wrap(std::string(failure_text));
    if (!*stored || (*stored)->uid != as_read.uid) return StoreOutcome::Gone;
    if ((*stored)->id_token != as_read.id_token) return StoreOutcome::Superseded;
    auto written = store_auth_token(lock->conn(), update(std::move(**stored)));
    if (!written) return Error(written.error()).wrap(std::string(failure_text));
    return StoreOutcome::Stored;
}

Result<bool> delete_if_same_user(std::string_view uid, std::string_view failure_text) {
    Database db = database_handle();
    auto lock = db.lock();
    if (!lock) return lock_error(lock.error());
    auto stored = load_auth_token(lock->conn());
    // An unreadable record cannot be kept in any use: it goes as well.
    if (stored && (!*stored || (*stored)->uid != uid)) return false;
    auto deleted = delete_auth_token(lock->conn());
    if (!deleted) return Error(deleted.error()).wrap(std::string(failure_text));
    return true;
}

}  // namespace qm
