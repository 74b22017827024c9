/*
 * Fakes the secure-token refresh endpoint on a LoopbackServer. The constructor routes POST on
 * kPath with a check that returns a reason for any request whose target, headers or form body
 * differ from the expected refresh request, and answers accepted requests with refresh_ok by
 * default. refresh_token_of reads the token back out of a recorded body. refresh_ok and
 * refresh_error build answers in the service's JSON shape and content type.
 */
#include "fakes/secure_token_fake.h"

#include "fakes/account_api_fake.h"

namespace qm::fakes {

namespace {

constexpr std::string_view kFormPrefix = "grant_type=refresh_token&refresh_token=";

// Reverses form encoding: '+' becomes a space, and '%' followed by two characters becomes the byte
// they give in hex; a '%' too near the end is copied as it is, so "a%4" decodes to "a%4".
std::string form_decode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

SecureTokenFake::SecureTokenFake(std::string api_key) : api_key_(std::move(api_key)) {
    // The check captures its own copy of the key rather than `this`.
    const std::string key = api_key_;
    server_.route(
        "POST", kPath,
        [key](const RecordedRequest& request) -> std::string {
            // The target must equal the path plus the percent-encoded key exactly, so any extra
            // query parameter is refused.
            const std::string target = fmt::format("{}?key={}", kPath, http::percent_encode(key));
            if (request.target != target) return fmt::format("target `{}`, expected `{}`", request.target, target);
            auto why = check_headers(request, {{"Content-Type", "application/x-www-form-urlencoded"}},
                                     kAccountUserAgent);
            if (!why.empty()) return why;
            // Refused unless a token follows the prefix and nothing follows the token: a bare
            // "…refresh_token=" and "…refresh_token=x&y=z" both fail here.
            if (!request.body.starts_with(kFormPrefix) || request.body.size() == kFormPrefix.size() ||
                request.body.find('&', kFormPrefix.size()) != std::string::npos)
                return fmt::format("body `{}` is not grant_type then refresh_token", request.body);
            // Re-encoding the decoded token must reproduce the body byte for byte, so a token that
            // decodes to the same text but is encoded differently from form_encode's output is
            // refused.
            if (http::form_encode({{"grant_type", "refresh_token"}, {"refresh_token", refresh_token_of(request)}}) !=
                request.body)
                return "the refresh token is not form-encoded";
            return {};
        },
        refresh_ok("id-token-refreshed", "refresh-token-kept"));
}

std::string SecureTokenFake::refresh_token_of(const RecordedRequest& request) {
    // A body without the prefix yields empty text; otherwise everything after the prefix is
    // decoded, including any later '&' pairs.
    if (!request.body.starts_with(kFormPrefix)) return {};
    return form_decode(std::string_view(request.body).substr(kFormPrefix.size()));
}

Reply refresh_ok(const std::string& id_token, const std::string& refresh_token, const std::string& expires_in) {
    Reply reply = Reply::json(200, Json{{"access_token", id_token},
                                        {"expires_in", expires_in},
                                        {"token_type", "Bearer"},
                                        {"refresh_token", refresh_token},
                                        {"id_token", id_token},
                                        {"user_id", "uid-1"},
                                        {"project_id", "123456789012"}});
    // Replaces the plain "application/json" that Reply::json sets.
    reply.content_type = kSecureTokenContentType;
    return reply;
}

Reply refresh_error(const std::string& message, int status) {
    Json detail{{"message", message}, {"reason", "invalid"}, {"domain", "global"}};
    Reply reply = Reply::json(status, Json{{"error", {{"code", status}, {"message", message}, {"errors", {detail}}}}});
    reply.content_type = kSecureTokenContentType;
    return reply;
}

}  // namespace qm::fakes
