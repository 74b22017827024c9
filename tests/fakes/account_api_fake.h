#pragma once
// The maker's account API on loopback: token validation, the refresh-token hand-out, single sign-on
// and usage events, each checked against what the client must send.

#include <string>

#include "fakes/loopback_server.h"

namespace qm::fakes {

inline constexpr const char* kAccountUserAgent = "Quillmate/1.0.79 (Windows Desktop App)";

class AccountApiFake {
public:
    static constexpr const char* kValidate = "/api/v1/auth/tokens/validate";
    static constexpr const char* kRefreshToken = "/api/v1/auth/get-refresh-token";
    static constexpr const char* kSso = "/api/v1/auth/sso";
    static constexpr const char* kTrackUsage = "/api/v1/apps/track-usage";

    // Answers every path with a success until scripted otherwise.
    AccountApiFake();

    // The website base address to configure ("http://127.0.0.1:PORT").
    [[nodiscard]] std::string base_url() const { return server_.base_url(); }
    LoopbackServer& server() { return server_; }

    void script(const char* path, Reply reply) { server_.script(path, std::move(reply)); }
    void set_default(const char* path, Reply reply) { server_.set_default(path, std::move(reply)); }
    [[nodiscard]] std::vector<RecordedRequest> requests(const char* path) const { return server_.requests(path); }
    [[nodiscard]] std::vector<std::string> rejections() const { return server_.rejections(); }

    // The token a request carried as "Bearer {}".
    [[nodiscard]] static std::string bearer_token(const RecordedRequest& request);

private:
    LoopbackServer server_;
};

// A validation answer's `data` object.
[[nodiscard]] Json user_info_json(const std::string& uid, const std::optional<std::string>& email,
                                  const std::string& expires_at, bool email_verified = true);
// A 200 validation answer around user_info_json.
[[nodiscard]] Reply validation_ok(const std::string& uid, const std::optional<std::string>& email,
                                  const std::string& expires_at);
// An error answer {"code":…,"message":…} or with the code under `details`.
[[nodiscard]] Reply error_reply(int status, const std::string& code, bool in_details = false,
                                const std::optional<std::string>& message = std::nullopt);

}  // namespace qm::fakes
