/*
 * Builds what account API calls share, from the build settings: a User-Agent carrying the app
 * version, URLs under the site's /api/v1, and header lists whose Origin and Referer name the site.
 * client pairs that User-Agent with a time-out chosen per request kind. describe_headers masks the
 * bearer token for diagnostic lines, and string_member reads optional text fields from JSON.
 */
#include "auth/account_api.h"

#include "support/build_settings.h"

namespace qm::account_api {

std::string user_agent() { return fmt::format("Quillmate/{} (Windows Desktop App)", build_settings().app_version); }

std::string url(std::string_view path) { return fmt::format("{}/api/v1{}", build_settings().website_base_url, path); }

std::vector<http::Header> headers(std::optional<std::string_view> id_token) {
    const std::string& base = build_settings().website_base_url;
    std::vector<http::Header> out;
    if (id_token) out.push_back({"Authorization", fmt::format("Bearer {}", *id_token)});
    out.push_back({"Content-Type", "application/json"});
    out.push_back({"Origin", base});
    out.push_back({"Referer", base + "/"});
    return out;
}

std::string describe_headers(const std::vector<http::Header>& headers) {
    std::string out;
    for (const auto& h : headers) {
        if (!out.empty()) out += ", ";
        // Only a header named exactly "Authorization" is masked; every other value is printed as
        // is.
        out += fmt::format("{}: {}", h.name, h.name == "Authorization" ? std::string("Bearer <token>") : h.value);
    }
    return out;
}

std::chrono::milliseconds timeout_for(Request request, const BuildSettings& settings) {
    switch (request) {
        case Request::TokenValidation:
        case Request::SecureTokenRefresh: return settings.account_api_timeout;
        case Request::RefreshTokenHandOut:
        case Request::UsageEvent: return settings.account_short_timeout;
    }
    // Reached only for a value outside the enum, which gets the longer API time-out.
    return settings.account_api_timeout;
}

Result<http::Client> client(Request request) {
    return http::Client::create({user_agent(), timeout_for(request, build_settings())});
}

std::optional<std::string> string_member(const Json& object, std::string_view key) {
    // A non-object, an absent key or a non-text value each give nullopt rather than throwing.
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace qm::account_api
