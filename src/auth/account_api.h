#pragma once
// What every request to the maker's account API shares: address, User-Agent and headers.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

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
// A client with the account User-Agent and the time-out.
[[nodiscard]] Result<http::Client> client(std::chrono::milliseconds timeout);

// The member at `object[key]` when `object` is an object and the member is a text.
[[nodiscard]] std::optional<std::string> string_member(const Json& object, std::string_view key);

}  // namespace qm::account_api
