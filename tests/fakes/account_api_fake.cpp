/*
 * Routes the four account endpoints on a loopback server, each behind a check that rejects a
 * request unless its headers, query and body are what the client must send. account_check builds
 * those checks from the expected headers, whether a bearer token is needed and a body rule; a
 * failing check becomes a rejection the server records in place of the scripted reply. The free
 * functions build the validation and error answers that tests script.
 */
#include "fakes/account_api_fake.h"

namespace qm::fakes {

namespace {

constexpr std::string_view kBearer = "Bearer ";

// The expected headers in their required order; check_headers compares them one by one after
// setting aside Host, Accept, Content-Length and User-Agent.
std::vector<http::Header> account_headers(const std::string& base, bool with_authorization,
                                          const RecordedRequest& request) {
    std::vector<http::Header> expected;
    if (with_authorization) {
        // Any non-empty token; the tests look at which one.
        std::string token = AccountApiFake::bearer_token(request);
        // The expected token is copied from the request itself, so any token passes this
        // comparison.
        expected.push_back({"Authorization", fmt::format("Bearer {}", token.empty() ? "<token>" : token)});
    }
    expected.push_back({"Content-Type", "application/json"});
    expected.push_back({"Origin", base});
    expected.push_back({"Referer", base + "/"});
    return expected;
}

// A body that must be compact JSON with its members in ascending byte order.
std::string check_compact_sorted(const std::string& body, Json& parsed) {
    auto json = parse_json_strict(body);
    if (!json) return "body is not JSON: " + json.error().message();
    if (!json->is_object()) return "body is not a JSON object";
    // dump() writes members compactly in key order, so extra whitespace or another member order
    // makes the re-serialised text differ from the body.
    if (json->dump() != body) return fmt::format("body `{}` is not compact JSON in key order", body);
    parsed = std::move(*json);
    return {};
}

std::string check_usage_body(const std::string& body) {
    Json json;
    if (auto why = check_compact_sorted(body, json); !why.empty()) return why;
    // Only the four listed members may appear; appId and version must equal fixed texts, eventType
    // must be a string and metadata, when present, an object.
    for (const auto& [key, value] : json.items()) {
        if (key != "appId" && key != "eventType" && key != "metadata" && key != "version")
            return fmt::format("unexpected member `{}`", key);
    }
    if (json.value("appId", Json()) != "Quillmate") return "appId is not \"Quillmate\"";
    if (json.value("version", Json()) != "1.0.79") return "version is not \"1.0.79\"";
    if (!json.contains("eventType") || !json["eventType"].is_string()) return "eventType is missing";
    if (json.contains("metadata") && !json["metadata"].is_object()) return "metadata is not an object";
    return {};
}

std::string check_sso_body(const std::string& body) {
    Json json;
    if (auto why = check_compact_sorted(body, json); !why.empty()) return why;
    // Exactly two members, both strings.
    if (json.size() != 2 || !json.contains("redirectTo") || !json.contains("token") ||
        !json["redirectTo"].is_string() || !json["token"].is_string())
        return "body must hold exactly the texts redirectTo and token";
    return {};
}

Check account_check(std::string base, bool with_authorization, std::function<std::string(const std::string&)> body) {
    return [base, with_authorization, body](const RecordedRequest& request) -> std::string {
        // Checked first, so a request without a token reports that rather than a header mismatch.
        if (with_authorization && AccountApiFake::bearer_token(request).empty()) return "no bearer token";
        auto why = check_headers(request, account_headers(base, with_authorization, request), kAccountUserAgent);
        if (!why.empty()) return why;
        // Any query string is refused, so all data must travel in the body.
        if (request.target.find('?') != std::string::npos) return "unexpected query";
        return body(request.body);
    };
}

std::string expect_no_body(const std::string& body) { return body.empty() ? "" : "the request must have no body"; }

}  // namespace

std::string AccountApiFake::bearer_token(const RecordedRequest& request) {
    auto value = request.header("Authorization");
    // A missing header or one without the exact "Bearer " prefix gives an empty token, which
    // account_check treats as no token.
    if (!value || !value->starts_with(kBearer)) return {};
    return value->substr(kBearer.size());
}

AccountApiFake::AccountApiFake() {
    const std::string base = server_.base_url();
    // Validation and refresh carry a bearer token and no body, usage events carry a token and a
    // body, and sign-on carries no token.
    server_.route("POST", kValidate, account_check(base, true, expect_no_body),
                  validation_ok("user-1", "user@example.com", "2030-01-01T00:00:00Z"));
    server_.route("POST", kRefreshToken, account_check(base, true, expect_no_body),
                  Reply::json(200, Json{{"data", {{"refreshToken", "refresh-from-api"}}}}));
    server_.route("POST", kTrackUsage, account_check(base, true, check_usage_body),
                  Reply::json(200, Json{{"success", true}}));
    server_.route("POST", kSso, account_check(base, false, check_sso_body),
                  Reply::json(200, Json{{"success", true}, {"data", {{"redirectUrl", "/sso/landing"}}}}));
}

Json user_info_json(const std::string& uid, const std::optional<std::string>& email, const std::string& expires_at,
                    bool email_verified) {
    Json data{{"uid", uid}, {"email_verified", email_verified}, {"expires_at", expires_at}};
    // The email member is left out entirely when absent, not set to null.
    if (email) data["email"] = *email;
    return data;
}

Reply validation_ok(const std::string& uid, const std::optional<std::string>& email, const std::string& expires_at) {
    return Reply::json(200, Json{{"data", user_info_json(uid, email, expires_at)}});
}

Reply error_reply(int status, const std::string& code, bool in_details, const std::optional<std::string>& message) {
    // The code sits either at the top level or under details; the message, when given, is always
    // top-level.
    Json body = in_details ? Json{{"details", {{"code", code}}}} : Json{{"code", code}};
    if (message) body["message"] = *message;
    return Reply::json(status, body);
}

}  // namespace qm::fakes
