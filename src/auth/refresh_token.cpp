/*
 * Obtains a refresh token from the account service for a stored sign-in that has only an ID token,
 * and saves it. ensure_refresh_token reads the stored sign-in and stops early when it already has
 * a refresh token or its ID token has expired locally. Otherwise it blocks on fetch_refresh_token
 * through run_blocking. fetch_refresh_token posts to the hand-out endpoint with the ID token's
 * headers, and read_refresh_token_answer takes the token only from data.refreshToken. The result
 * is written with store_if_unchanged against the record as read.
 */
#include "auth/refresh_token.h"

#include "auth/account_api.h"
#include "auth/auth.h"
#include "logging.h"
#include "runtime.h"
#include "support/json.h"

namespace qm {

using namespace refresh_token_answers;

namespace {

// The answer's shape with every value replaced by its type name, so no token is ever shown.
Json structure_of(const Json& value) {
    // Recurses only through objects. An array or scalar becomes one type name as a whole, so array
    // elements and all values are never shown.
    if (!value.is_object()) return value.type_name();
    Json out = Json::object();
    for (const auto& [key, member] : value.items()) out[key] = structure_of(member);
    return out;
}

}  // namespace

namespace refresh_token_answers {

Result<std::string> read_refresh_token_answer(const http::Response& response) {
    auto json = parse_json(response.body);
    if (!json) return json.error().wrap("Failed to parse refresh token response as JSON");
    // Only the camelCase key nested under data is accepted. A top-level refreshToken, or one
    // string_member does not return, falls through to the error below.
    if (json->is_object() && json->contains("data")) {
        if (auto token = account_api::string_member((*json)["data"], "refreshToken")) {
            // Logs the token's length only, never its text.
            log_diagnostic("[AUTH] Received a refresh token ({} characters)", token->size());
            return *token;
        }
    }
    // Also reached when the body is valid JSON but not an object. The error carries the answer's
    // shape, never its values.
    return make_error(
        "API response does not follow standard format. Expected 'data.refreshToken' (camelCase) field. Actual "
        "response structure: {}",
        structure_of(*json).dump(2));
}

}  // namespace refresh_token_answers

Result<std::string> fetch_refresh_token(const std::string& id_token) {
    auto client = account_api::client(account_api::Request::RefreshTokenHandOut);
    if (!client) return client.error().wrap("Failed to create HTTP client");
    http::Request request{http::Method::Post, account_api::url("/auth/get-refresh-token"),
                          account_api::headers(id_token), std::nullopt};
    auto response = client->send(request);
    if (!response) return response.error().wrap("Failed to send refresh token request");
    log_diagnostic("[AUTH] Refresh token response status: {}", http::status_text(response->status));
    // A non-success status becomes an error holding the raw body, or "Unknown error", without any
    // JSON parsing.
    if (!response->is_success()) return make_error("API returned error: {}", response->body_or("Unknown error"));
    // A body that could not be read is reported as such here, instead of surfacing later as a JSON
    // parse failure.
    if (auto text = response->text(); !text) return text.error().wrap("Failed to read refresh token response body");
    return read_refresh_token_answer(*response);
}

Result<void> ensure_refresh_token() {
    auto read = require_stored_sign_in();
    if (!read) return read.error();
    const AuthToken as_read = std::move(*read);
    if (!as_read.refresh_token.empty()) {
        log_diagnostic("[AUTH] User already has refresh token - no need to acquire");
        return {};
    }
    // Checked locally before any request, because the hand-out call authenticates with this ID
    // token.
    if (is_token_expired(as_read.expires_at)) return Error("ID token is expired - cannot acquire refresh token");
    auto fetched = run_blocking([&] { return fetch_refresh_token(as_read.id_token); });
    if (!fetched) {
        log_diagnostic("[WARN] [AUTH] Failed to acquire refresh token: {}", fetched.error().message());
        return make_error("Failed to acquire refresh token from API: {}", fetched.error().message());
    }
    auto stored = store_if_unchanged(
        as_read,
        [&](AuthToken current) {
            // Only the refresh token is set, on whatever record is current, so other fields
            // written meanwhile are kept.
            current.refresh_token = *fetched;
            return current;
        },
        "Failed to store updated token with refresh token");
    if (!stored) return stored.error();
    // Any outcome other than Stored still returns success; the fetched token is then dropped and
    // only logged.
    if (*stored != StoreOutcome::Stored) log_diagnostic("[AUTH] Sign-in changed meanwhile - acquired refresh token not stored");
    return {};
}

}  // namespace qm
