#include "auth/refresh_token.h"

#include "auth/account_api.h"
#include "support/build_settings.h"
#include "support/json.h"

namespace qm {

namespace {

// The answer's shape with every value replaced by its type name, so no token is ever shown.
Json structure_of(const Json& value) {
    if (!value.is_object()) return value.type_name();
    Json out = Json::object();
    for (const auto& [key, member] : value.items()) out[key] = structure_of(member);
    return out;
}

Result<std::string> read_refresh_token_answer(const http::Response& response) {
    auto json = parse_json(response.body);
    if (!json) return json.error().wrap("Failed to parse refresh token response as JSON");
    if (json->is_object() && json->contains("data")) {
        if (auto token = account_api::string_member((*json)["data"], "refreshToken")) return *token;
    }
    return make_error(
        "API response does not follow standard format. Expected 'data.refreshToken' (camelCase) field. Actual "
        "response structure: {}",
        structure_of(*json).dump(2));
}

}  // namespace

Result<std::string> fetch_refresh_token(const std::string& id_token) {
    auto client = account_api::client(build_settings().account_short_timeout);
    if (!client) return client.error().wrap("Failed to create HTTP client");
    http::Request request{http::Method::Post, account_api::url("/auth/get-refresh-token"),
                          account_api::headers(id_token), std::nullopt};
    auto response = client->send(request);
    if (!response) return response.error().wrap("Failed to send refresh token request");
    if (!response->is_success()) return make_error("API returned error: {}", response->body);
    return read_refresh_token_answer(*response);
}

}  // namespace qm
