/*
 * Exchanges a refresh token for a new ID token at the secure-token endpoint. refresh_id_token
 * checks the token, reads the API key from the environment and sends a form-encoded POST through
 * send_refresh. A rejected answer becomes an error through refresh_error; an accepted one goes
 * through read_refresh_answer and then record_from_answer. record_from_answer validates the new ID
 * token, computes the expiry and builds a record keeping the stored session's start. A
 * USER_NOT_FOUND answer also removes the stored sign-in carrying that refresh token and requests a
 * tray menu rebuild.
 */
#include "auth/refresh.h"

#include <algorithm>
#include <cctype>

#include "auth/account_api.h"
#include "auth/auth.h"
#include "auth/validation.h"
#include "hardware_id.h"
#include "logging.h"
#include "platform/platform.h"
#include "support/build_settings.h"
#include "support/clock.h"
#include "support/http.h"
#include "support/json.h"
#include "tray.h"

namespace qm {

using namespace refresh_answers;

namespace {

constexpr std::string_view kUserDisabled = "USER_DISABLED: User account is disabled. Please contact support.";

// Uppercases byte by byte so that error codes match regardless of case.
std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

bool contains(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

Result<std::string> firebase_api_key() {
    auto key = platform::process().get_env(kApiKeyVariable);
    // A missing value, an empty one or the placeholder all count as not configured.
    if (!key || key->empty() || *key == kApiKeyPlaceholder) {
        return Error(fmt::format("Set {} to the identity provider's web API key, in the environment or in the .env "
                                 "file that Quillmate loads at start, and start Quillmate again",
                                 kApiKeyVariable))
            .wrap("Firebase API key not configured");
    }
    return *key;
}

// The account behind the refresh token is gone: remove the sign-in that carries it.
void remove_unknown_user_sign_in(const std::string& refresh_token) {
    auto stored = read_stored_sign_in();
    // Matching on the refresh token leaves alone a sign-in that was replaced after the request
    // went out.
    if (!stored || !*stored || (*stored)->refresh_token != refresh_token) return;  // signed out or replaced meanwhile
    notify_signed_out((*stored)->email);
    (void)delete_if_same_user((*stored)->uid, "Failed to remove auth token");
    request_menu_rebuild();
}

// The code and description of an error answer that is JSON.
std::pair<std::string, std::string> error_code_and_description(const Json& json) {
    // Two answer shapes are read. In one, error is an object with message and status:
    // {"error":{"message":"TOKEN_EXPIRED","status":"X"}} gives code TOKEN_EXPIRED and
    // "TOKEN_EXPIRED (status: X)". In the other, error is a string with error_description beside
    // it: {"error":"invalid_grant"} alone gives invalid_grant for both.
    const Json error = json.is_object() && json.contains("error") ? json["error"] : Json();
    if (error.is_object()) {
        std::string code = account_api::string_member(error, "message").value_or("UNKNOWN_ERROR");
        std::string status = account_api::string_member(error, "status").value_or("UNKNOWN");
        return {code, fmt::format("{} (status: {})", code, status)};
    }
    std::string code = error.is_string() ? error.get<std::string>() : "UNKNOWN_ERROR";
    return {code, account_api::string_member(json, "error_description").value_or(code)};
}

// A signed 64-bit decimal integer: an optional sign, then digits only.
std::optional<std::int64_t> parse_seconds(std::string_view text) {
    std::size_t pos = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    // Empty text or a lone sign gives nullopt.
    if (pos == text.size()) return std::nullopt;
    const bool negative = text[0] == '-';
    std::int64_t value = 0;
    for (; pos < text.size(); ++pos) {
        if (text[pos] < '0' || text[pos] > '9') return std::nullopt;
        const int digit = text[pos] - '0';
        // Refuses before the multiply would overflow. 922337203685477580 followed by digit 8
        // exceeds (INT64_MAX - 8) / 10 = 922337203685477579 and is refused, while digit 7 is
        // accepted.
        if (value > (INT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// The session start carried over from the stored sign-in, else now.
std::int64_t carried_created_at(std::int64_t now) {
    auto stored = read_stored_sign_in();
    // A failed read and an empty store both fall back to now.
    if (stored && *stored) return (*stored)->created_at;
    return now;
}

Result<http::Response> send_refresh(const std::string& refresh_token, const std::string& api_key) {
    auto client = account_api::client(account_api::Request::SecureTokenRefresh);
    if (!client) return Error(client.error()).wrap("Failed to create HTTP client");
    const std::string& endpoint = build_settings().secure_token_url;
    // The API key is masked, and only the refresh token's length is logged.
    log_diagnostic("[AUTH] Refreshing ID token: {}?key=*** (refresh token length {})", endpoint, refresh_token.size());
    http::Request request{http::Method::Post, fmt::format("{}?key={}", endpoint, http::percent_encode(api_key)),
                          {{"Content-Type", "application/x-www-form-urlencoded"}},
                          http::form_encode({{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}})};
    auto response = client->send(request);
    if (!response) return response.error().wrap("Failed to send token refresh request");
    log_diagnostic("[AUTH] Token refresh response status: {}", http::status_text(response->status));
    // The body is read as text here, so an undecodable body fails with its own message before any
    // parsing.
    if (auto text = response->text(); !text) return text.error().wrap("Failed to read refresh response body");
    return response;
}

}  // namespace

namespace refresh_answers {

// A non-JSON body is searched only for USER_DISABLED, ignoring case; otherwise the status and raw
// body are reported. JSON answers are checked in order: USER_NOT_FOUND, then USER_DISABLED as
// substrings of code or description, then exact codes. Only USER_NOT_FOUND removes the stored
// sign-in.
Error refresh_error(const http::Response& response, const std::string& refresh_token) {
    auto json = parse_json(response.body);
    if (!json) {
        if (contains(upper(response.body), "USER_DISABLED")) return Error(std::string(kUserDisabled));
        return make_error("Token refresh failed with status {}: {}", http::status_text(response.status), response.body);
    }
    auto [code, description] = error_code_and_description(*json);
    const std::string code_upper = upper(code);
    const std::string description_upper = upper(description);
    log_diagnostic("[AUTH] Token refresh error code: {}", code);
    if (contains(code_upper, "USER_NOT_FOUND") || contains(description_upper, "USER_NOT_FOUND")) {
        remove_unknown_user_sign_in(refresh_token);
        return Error("Refresh token is invalid or corrupted (USER_NOT_FOUND). User must re-authenticate.");
    }
    if (contains(code_upper, "USER_DISABLED") || contains(description_upper, "USER_DISABLED"))
        return Error(std::string(kUserDisabled));
    // Compared uppercased, so "invalid_grant" matches as well.
    if (code_upper == "INVALID_GRANT" || code_upper == "INVALID_REFRESH_TOKEN")
        return make_error("Refresh token is invalid or expired ({}). User must re-authenticate.", code_upper);
    if (code_upper == "TOKEN_EXPIRED")
        return Error("Refresh token is invalid or revoked (TOKEN_EXPIRED). User must re-authenticate.");
    return make_error("Token refresh failed: {} ({})", description, code);
}

// All four fields must be present as text; token_type is required but discarded. expires_in must
// be text, so a JSON number fails here.
Result<RefreshAnswer> read_refresh_answer(const std::string& body) {
    auto json = parse_json_strict(body);  // a repeated key makes the answer unreadable
    if (!json) return json.error().wrap("Failed to parse refresh response JSON");
    RefreshAnswer answer;
    for (auto [key, field] : {std::pair<const char*, std::string*>{"id_token", &answer.id_token},
                              {"refresh_token", &answer.refresh_token},
                              {"expires_in", &answer.expires_in},
                              {"token_type", nullptr}}) {
        auto value = account_api::string_member(*json, key);
        if (!value) return make_error("missing or non-text field `{}`", key).wrap("Failed to parse refresh response JSON");
        if (field) *field = std::move(*value);
    }
    return answer;
}

Result<AuthToken> record_from_answer(const RefreshAnswer& answer, const std::string& sent_refresh_token) {
    auto info = validate_token(answer.id_token);
    if (!info) return info.error();
    auto machine = hardware_id();
    if (!machine) return machine.error();
    auto expires_in = parse_seconds(answer.expires_in);
    const std::int64_t now = unix_now();
    std::int64_t expires_at = 0;
    // An expiry that Unix seconds cannot hold is as unreadable as a malformed one.
    if (!expires_in || __builtin_add_overflow(now, *expires_in, &expires_at)) return Error("Failed to parse expires_in");
    if (answer.refresh_token != sent_refresh_token)
        log_diagnostic("[WARN] [AUTH] The refresh token changed (length {} sent, {} received)",
                       sent_refresh_token.size(), answer.refresh_token.size());
    AuthToken token;
    token.id_token = answer.id_token;
    token.refresh_token = answer.refresh_token;
    token.email = info->email.value_or("");
    token.uid = info->uid;
    token.expires_at = expires_at;
    token.hardware_id = std::move(*machine);
    token.last_refresh_at = now;
    // Taken from whichever sign-in is stored, so a refresh does not restart the 30-day session
    // limit.
    token.created_at = carried_created_at(now);
    return token;
}

}  // namespace refresh_answers

Result<AuthToken> refresh_id_token(const std::string& refresh_token) {
    if (refresh_token.empty()) return Error("Refresh token is empty");
    // A length outside 50..500 only logs a warning; the request is still sent.
    if (refresh_token.size() < 50 || refresh_token.size() > 500)
        log_diagnostic("[WARN] [AUTH] Refresh token length {} is unusual (150 to 200 characters are usual)",
                       refresh_token.size());
    auto api_key = firebase_api_key();
    if (!api_key) return api_key.error();
    auto response = send_refresh(refresh_token, *api_key);
    if (!response) return response.error();
    // Transport and body-reading failures have already returned; only a response that is_success
    // rejects reaches refresh_error.
    if (!response->is_success()) return refresh_error(*response, refresh_token);
    auto answer = read_refresh_answer(response->body);
    if (!answer) return answer.error();
    return record_from_answer(*answer, refresh_token);
}

}  // namespace qm
