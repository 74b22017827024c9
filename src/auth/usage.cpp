#include "auth/usage.h"

#include "auth/account_api.h"
#include "support/build_settings.h"

namespace qm {

std::string usage_event_body(const std::string& event_type, const std::optional<Json>& metadata) {
    Json body{{"appId", "Quillmate"}, {"version", build_settings().app_version}, {"eventType", event_type}};
    if (metadata) body["metadata"] = *metadata;
    return body.dump();  // Json keeps its members sorted by name
}

Result<void> post_usage_event(const std::string& id_token, const std::string& event_type,
                              std::optional<Json> metadata) {
    auto client = account_api::client(build_settings().account_short_timeout);
    if (!client) return Error(client.error()).wrap("Failed to create HTTP client for usage tracking");
    http::Request request{http::Method::Post, account_api::url("/apps/track-usage"), account_api::headers(id_token),
                          usage_event_body(event_type, metadata)};
    auto response = client->send(request);
    if (!response) return response.error().wrap("Failed to send usage tracking request");
    return {};
}

}  // namespace qm
