/*
 * Reports usage events to the account service. track_usage_event copies its arguments into a task
 * spawned on the shared runtime; that task calls post_usage_event and only logs a failure.
 * post_usage_event builds the body with usage_event_body, posts it with the ID token's headers and
 * hands the answer to log_answer, which only logs. An error status or an unreadable body still
 * leaves post_usage_event successful.
 */
#include "auth/usage.h"

#include "auth/account_api.h"
#include "logging.h"
#include "runtime.h"
#include "support/build_settings.h"

namespace qm {

namespace {

// Any answer counts as delivered; only the debug log hears what it said.
void log_answer(const http::Response& response, const std::string& event_type) {
    log_diagnostic("[AUTH] Usage tracking response status: {}", http::status_text(response.status));
    if (!response.is_success()) {
        log_diagnostic("[AUTH] Usage tracking error response: {}", response.body_or("Unknown error"));
        return;
    }
    // A set body_error means the body could not be read, and nothing further is logged.
    if (response.body_error) return;  // as for a body that is not JSON
    auto json = parse_json(response.body);
    // Nothing is logged when the body is not JSON, not an object, or has no success member.
    if (!json || !json->is_object() || !json->contains("success")) return;
    // Any value not equal to true, not only false, logs success=false.
    if ((*json)["success"] == true) {
        log_diagnostic("[AUTH] Usage tracking successful for event '{}'", event_type);
    } else {
        log_diagnostic("[AUTH] Usage tracking returned success=false for event '{}'", event_type);
    }
}

void usage_event_task(const std::string& id_token, const std::string& event_type, std::optional<Json> metadata) {
    auto sent = post_usage_event(id_token, event_type, std::move(metadata));
    if (!sent) log_diagnostic("[AUTH] Usage tracking failed for event '{}': {}", event_type, sent.error().message());
}

}  // namespace

std::string usage_event_body(const std::string& event_type, const std::optional<Json>& metadata) {
    // appId is fixed; the version comes from the build settings.
    Json body{{"appId", "Quillmate"}, {"version", build_settings().app_version}, {"eventType", event_type}};
    // The metadata member is added only when metadata was given.
    if (metadata) body["metadata"] = *metadata;
    return body.dump();  // Json keeps its members sorted by name
}

Result<void> post_usage_event(const std::string& id_token, const std::string& event_type,
                              std::optional<Json> metadata) {
    auto client = account_api::client(account_api::Request::UsageEvent);
    // The error is copied into a new Error before wrapping.
    if (!client) return Error(client.error()).wrap("Failed to create HTTP client for usage tracking");
    const std::string url = account_api::url("/apps/track-usage");
    log_diagnostic("[AUTH] Tracking usage: event_type={}, url={}", event_type, url);
    std::string body = usage_event_body(event_type, metadata);
    log_diagnostic("[AUTH] Usage tracking request body: {}", body);
    // The ID token travels only in the headers, so the logged body above carries none.
    auto response = client->send({http::Method::Post, url, account_api::headers(id_token), std::move(body)});
    if (!response) return response.error().wrap("Failed to send usage tracking request");
    log_answer(*response, event_type);
    return {};
}

void track_usage_event(std::string_view id_token, std::string_view event_type, std::optional<Json> metadata) {
    // The lambda owns string copies because the string_views may point to storage that ends when
    // this call returns.
    runtime_handle().spawn([token = std::string(id_token), type = std::string(event_type),
                            data = std::move(metadata)]() mutable { usage_event_task(token, type, std::move(data)); });
}

}  // namespace qm
