#pragma once
// Asking the account service whether an ID token is still good, and whose it is.

#include <optional>
#include <string>

#include "auth/auth.h"
#include "support/http.h"
#include "support/result.h"

namespace qm {

struct TokenValidationResult {
    enum class Kind { Valid, Revoked, Expired, Invalid, Disabled, EmailNotVerified, Failed };
    Kind kind = Kind::Failed;
    std::optional<FirebaseUserInfo> user;  // Valid only
    std::string message;                   // Failed only
};

// The account behind the token; a refusal is an error whose text names it
// ("EMAIL_NOT_VERIFIED: {}", "Token validation failed: {} (code: {})", ...).
[[nodiscard]] Result<FirebaseUserInfo> validate_token(const std::string& id_token);
// The service's answer sorted into classes; an error only when no readable answer was had.
[[nodiscard]] Result<TokenValidationResult> validate_token_status(const std::string& id_token);

// The readers of the service's answers, apart from the request.
namespace validation_answers {
[[nodiscard]] Result<FirebaseUserInfo> read_success(const http::Response& response, std::string_view parse_failure);
[[nodiscard]] Error validation_error(const http::Response& response);
[[nodiscard]] TokenValidationResult classify_error(const http::Response& response);
}  // namespace validation_answers

}  // namespace qm
