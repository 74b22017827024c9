#pragma once
// What every request to the maker's account API shares: address, User-Agent and headers.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/build_settings.h"
#include "support/http.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::account_api {

// "Quillmate/1.0.79 (Windows Desktop App)"
[[nodiscard]] std::string user_agent();
// The website base address, "/api/v1", then the path.
[[nodiscard]] std::string url(std::string_view path);
// Authorization (when a token is given), Content-Type, Origin and Referer, in that order.
[[nodiscard]] std::vector<http::Header> headers(std::optional<std::string_view> id_token);
// The headers for a diagnostic line, the authorization shown as "Bearer <token>".
[[nodiscard]] std::string describe_headers(const std::vector<http::Header>& headers);
// The account requests, each with its own time-out.
enum class Request { TokenValidation, SecureTokenRefresh, RefreshTokenHandOut, UsageEvent };
// 15 s for the validation and the secure-token refresh, 10 s for the refresh-token hand-out and
// the usage events, as the settings give them (tests shorten them).
[[nodiscard]] std::chrono::milliseconds timeout_for(Request request, const BuildSettings& settings);
// A client with the account User-Agent and the request's time-out.
[[nodiscard]] Result<http::Client> client(Request request);

// The member at `object[key]` when `object` is an object and the member is a text.
[[nodiscard]] std::optional<std::string> string_member(const Json& object, std::string_view key);

}  // namespace qm::account_api
