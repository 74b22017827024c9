/*
 * Asks the account service whether an ID token is good, and whose it is. send_validation posts to
 * the validation endpoint and logs the answer. validate_token turns a non-success answer into an
 * Error through validation_error. validate_token_status sorts it into a TokenValidationResult
 * through classify_error, so only transport failures and unreadable success answers become errors.
 * Success answers go through read_success and read_user_info, which require uid and expires_at as
 * strings. Error codes come from details.code or a top-level code, with the precedence depending
 * on the status.
 */
#include "auth/validation.h"

#include "auth/account_api.h"
#include "logging.h"
#include "support/http.h"
#include "support/json.h"

namespace qm {

using namespace validation_answers;

namespace {

using Kind = TokenValidationResult::Kind;

Result<http::Response> send_validation(const std::string& id_token) {
    auto client = account_api::client(account_api::Request::TokenValidation);
    if (!client) return client.error().wrap("Failed to create HTTP client");
    http::Request request{http::Method::Post, account_api::url("/auth/tokens/validate"),
                          account_api::headers(id_token), std::nullopt};
    log_diagnostic("[AUTH] Validating token with API: {}", request.url);
    log_diagnostic("[AUTH] Validation request headers: {}", account_api::describe_headers(request.headers));
    auto response = client->send(request);
    if (!response) return response.error().wrap("Failed to send validation request");
    log_diagnostic("[AUTH] Validation response status: {}", http::status_text(response->status));
    // The full response body is written to the diagnostic log.
    log_diagnostic("[AUTH] Validation response body: {}", response->body);
    return response;
}

Result<std::optional<std::string>> optional_text(const Json& data, const char* key) {
    auto it = data.find(key);
    // A missing key and a JSON null both give an empty optional; any other non-string is an error.
    if (it == data.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return make_error("invalid type for `{}`: {}, expected a string", key, json_type_name(*it));
    return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_text(const Json& data, const char* key) {
    auto it = data.find(key);
    if (it == data.end()) return make_error("missing field `{}`", key);
    // Unlike optional_text, a null here is rejected as a wrong type.
    if (!it->is_string()) return make_error("invalid type for `{}`: {}, expected a string", key, json_type_name(*it));
    return it->get<std::string>();
}

Result<FirebaseUserInfo> read_user_info(const Json& data) {
    if (!data.is_object()) return make_error("invalid type: {}, expected a map", json_type_name(data));
    FirebaseUserInfo info;
    auto uid = required_text(data, "uid");
    if (!uid) return uid.error();
    info.uid = std::move(*uid);
    auto email = optional_text(data, "email");
    if (!email) return email.error();
    info.email = std::move(*email);
    // When email_verified is absent, the default from FirebaseUserInfo is kept.
    if (auto it = data.find("email_verified"); it != data.end()) {
        if (!it->is_boolean()) return make_error("invalid type for `email_verified`: {}, expected a boolean", json_type_name(*it));
        info.email_verified = it->get<bool>();
    }
    auto expires = required_text(data, "expires_at");
    if (!expires) return expires.error();
    info.expires_at = std::move(*expires);
    auto request_id = optional_text(data, "request_id");
    if (!request_id) return request_id.error();
    info.request_id = std::move(*request_id);
    return info;
}

std::optional<std::string> details_code(const Json& body) {
    // Only an object body with a details member is searched; string_member decides on the rest.
    if (!body.is_object() || !body.contains("details")) return std::nullopt;
    return account_api::string_member(body["details"], "code");
}

std::string message_or_unknown(const Json& body) {
    return account_api::string_member(body, "message").value_or("Unknown error");
}

TokenValidationResult failed(std::string message) { return {Kind::Failed, std::nullopt, std::move(message)}; }

TokenValidationResult outcome(Kind kind, std::string_view line) {
    log_diagnostic("[AUTH] {}", line);
    return {kind, std::nullopt, {}};
}

TokenValidationResult classify_401(const std::string& body) {
    auto json = parse_json(body);
    std::optional<std::string> code;
    // details.code wins over a top-level code: {"code":"A","details":{"code":"TOKEN_EXPIRED"}}
    // gives Expired. A body that is not JSON leaves no code, which gives "Unauthorized: …".
    if (json) code = details_code(*json) ? details_code(*json) : account_api::string_member(*json, "code");
    if (!code) return failed(fmt::format("Unauthorized: {}", body));
    log_diagnostic("[AUTH] Validation error code: {}", *code);
    if (*code == "TOKEN_REVOKED") return outcome(Kind::Revoked, "Token revoked - user signed out centrally");
    if (*code == "TOKEN_EXPIRED") return outcome(Kind::Expired, "Token expired - should refresh");
    if (*code == "INVALID_TOKEN") return outcome(Kind::Invalid, "Token invalid - malformed");
    if (*code == "USER_DISABLED") return outcome(Kind::Disabled, "User account disabled - forcing sign-out");
    // json is known to be parsed here, because code can only be set from a parsed body.
    return failed(fmt::format("{} ({})", message_or_unknown(*json), *code));
}

TokenValidationResult classify_403(const std::string& body) {
    auto json = parse_json(body);
    std::optional<std::string> code;
    // Here a top-level code wins over details.code, the reverse of a 401. An empty code never
    // equals EMAIL_NOT_VERIFIED.
    if (json) code = account_api::string_member(*json, "code") ? account_api::string_member(*json, "code") : details_code(*json);
    if (code == "EMAIL_NOT_VERIFIED")
        return outcome(Kind::EmailNotVerified, "Email not verified - user must verify email to use the app");
    return failed(fmt::format("Forbidden: {}", body));
}

}  // namespace

namespace validation_answers {

// Reads a success answer; `parse_failure` is the text put around unreadable user info.
Result<FirebaseUserInfo> read_success(const http::Response& response, std::string_view parse_failure) {
    // A body that could not be read is reported before parsing is tried.
    if (auto text = response.text(); !text) return text.error().wrap("Failed to read validation response");
    auto json = parse_json(response.body);
    if (!json) return json.error().wrap("Failed to parse validation response as JSON");
    // The answer must be an object with a data member; read_user_info then rejects data that is
    // not an object.
    if (!json->is_object() || !json->contains("data")) return Error("Missing 'data' field in validation response");
    const Json data = (*json)["data"];
    auto info = read_user_info(data);
    // The error text includes the whole data member dumped as JSON.
    if (!info) return info.error().wrap(fmt::format("{}. Data: {}", parse_failure, data.dump()));
    log_diagnostic("[AUTH] Token validation successful for user: {}", display_email(*info));
    return info;
}

Error validation_error(const http::Response& response) {
    // With no body, the text "Unknown error" is not JSON, so the status-based message below is
    // used.
    std::string_view body = response.body_or("Unknown error");
    auto json = parse_json(body);
    if (!json) return make_error("Token validation failed with status {}: {}", http::status_text(response.status), body);
    // details.code first, then a top-level code, else "UNKNOWN".
    std::string code = details_code(*json).value_or(account_api::string_member(*json, "code").value_or("UNKNOWN"));
    std::string message = message_or_unknown(*json);
    log_diagnostic("[AUTH] Validation error code: {}, message: {}", code, message);
    // The "EMAIL_NOT_VERIFIED:" prefix is given only for status 403; the same code under another
    // status gets the generic text.
    if (response.status == 403 && code == "EMAIL_NOT_VERIFIED") return make_error("EMAIL_NOT_VERIFIED: {}", message);
    return make_error("Token validation failed: {} (code: {})", message, code);
}

TokenValidationResult classify_error(const http::Response& response) {
    const std::string body(response.body_or("Unknown error"));
    switch (response.status) {
        case 401: return classify_401(body);
        case 403: return classify_403(body);
        // A 503 is only Failed, which upkeep treats as passing trouble that keeps the sign-in on a
        // first check.
        case 503:
            log_diagnostic("[AUTH] Authentication service unavailable - network error");
            return failed("Authentication service unavailable");
        // Every other status, such as 404 or 500, becomes Failed with the body in its message.
        default: return failed(fmt::format("Validation failed: {}", body));
    }
}

}  // namespace validation_answers

Result<FirebaseUserInfo> validate_token(const std::string& id_token) {
    auto response = send_validation(id_token);
    if (!response) return response.error();
    if (!response->is_success()) return validation_error(*response);
    return read_success(*response, "Failed to parse user info");
}

Result<TokenValidationResult> validate_token_status(const std::string& id_token) {
    auto response = send_validation(id_token);
    if (!response) return response.error();
    // Unlike validate_token, an error status is returned as a classified result, not as an error.
    if (!response->is_success()) return classify_error(*response);
    auto info = read_success(*response, "Failed to parse user info from validation response");
    if (!info) return info.error();
    return TokenValidationResult{Kind::Valid, std::move(*info), {}};
}

}  // namespace qm
