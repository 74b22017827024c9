// The account service's answers to a token validation. The readers sit in the module's own
// translation unit, so the harness compiles it in; it never sends a request.
#include "auth/validation.cpp"  // NOLINT(bugprone-suspicious-include)
#include "harness.h"

using namespace qm;

namespace {

constexpr int kStatuses[] = {200, 201, 400, 401, 403, 404, 500, 503};

void check_success(const http::Response& response) {
    auto info = read_success(response, "Failed to parse user info");
    auto json = parse_json(response.body);
    if (!json) {
        QM_FUZZ_CHECK(!info.ok() && !fuzz::quotes_input(info.error().full(), response.body));
        return;
    }
    if (!info) return;
    const Json& data = (*json)["data"];
    QM_FUZZ_CHECK(info->uid == data["uid"].get<std::string>());
    QM_FUZZ_CHECK(info->expires_at == data["expires_at"].get<std::string>());
    QM_FUZZ_CHECK(info->email.has_value() == (data.contains("email") && !data["email"].is_null()));
}

void check_refusal(const http::Response& response) {
    (void)validation_error(response);
    const TokenValidationResult result = classify_error(response);
    QM_FUZZ_CHECK(!result.user.has_value());
    QM_FUZZ_CHECK((result.kind == Kind::Failed) != result.message.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    http::Response response;
    response.status = kStatuses[data[0] % std::size(kStatuses)];
    response.body = std::string(fuzz::as_text(data + 1, size - 1));
    if (response.is_success()) check_success(response);
    else check_refusal(response);
    return 0;
}
