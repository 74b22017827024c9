#pragma once
// Renewing the ID token with the identity provider's secure-token service.

#include <string>

#include "database.h"
#include "support/http.h"
#include "support/result.h"

namespace qm {

inline constexpr const char* kApiKeyVariable = "FIREBASE_API_KEY";
inline constexpr const char* kApiKeyPlaceholder = "YOUR_FIREBASE_API_KEY_HERE";

// Exchanges the refresh token for a new ID token, validates that token and returns the new record
// for the caller to store. Callers tell the errors apart by their words (INVALID_GRANT,
// TOKEN_EXPIRED, USER_DISABLED, ...). An answer that the account does not exist removes the
// stored sign-in that carries this refresh token.
[[nodiscard]] Result<AuthToken> refresh_id_token(const std::string& refresh_token);

// The readers of the service's answers, apart from the request.
namespace refresh_answers {
struct RefreshAnswer {
    std::string id_token;
    std::string refresh_token;
    std::string expires_in;
};
// An error answer's text; an answer that the account does not exist removes the stored sign-in.
[[nodiscard]] Error refresh_error(const http::Response& response, const std::string& refresh_token);
[[nodiscard]] Result<RefreshAnswer> read_refresh_answer(const std::string& body);
// Validates the new ID token and builds the record to store.
[[nodiscard]] Result<AuthToken> record_from_answer(const RefreshAnswer& answer, const std::string& sent_refresh_token);
}  // namespace refresh_answers

}  // namespace qm
