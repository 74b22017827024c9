#pragma once
// The identity provider's secure-token service on loopback: POST /v1/token?key=…

#include <string>

#include "fakes/loopback_server.h"

namespace qm::fakes {

class SecureTokenFake {
public:
    static constexpr const char* kPath = "/v1/token";

    // Accepts only requests whose key, percent-encoded in the query, is `api_key`.
    explicit SecureTokenFake(std::string api_key);

    // The secure-token address to configure (base plus "/v1/token").
    [[nodiscard]] std::string url() const { return server_.base_url() + kPath; }
    LoopbackServer& server() { return server_; }

    void script(Reply reply) { server_.script(kPath, std::move(reply)); }
    void set_default(Reply reply) { server_.set_default(kPath, std::move(reply)); }
    [[nodiscard]] std::vector<RecordedRequest> requests() const { return server_.requests(kPath); }
    [[nodiscard]] std::vector<std::string> rejections() const { return server_.rejections(); }

    // The refresh token a request sent, form-decoded.
    [[nodiscard]] static std::string refresh_token_of(const RecordedRequest& request);

private:
    std::string api_key_;
    LoopbackServer server_;
};

// The service's content type for every answer.
inline constexpr const char* kSecureTokenContentType = "application/json; charset=utf-8";

// A success answer as the service gives it: the four fields read, `expires_in` as text, and the
// unread `access_token` (the ID token again), `user_id` and `project_id`.
[[nodiscard]] Reply refresh_ok(const std::string& id_token, const std::string& refresh_token,
                               const std::string& expires_in = "3600");
// An error answer as the service gives it: `error` with the status code, `message` and `errors`.
[[nodiscard]] Reply refresh_error(const std::string& message, int status = 400);

}  // namespace qm::fakes
