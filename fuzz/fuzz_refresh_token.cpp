// The account service's hand-out of a refresh token. The reader sits in the module's own
// translation unit, so the harness compiles it in; it never sends a request.
#include "auth/refresh_token.cpp"  // NOLINT(bugprone-suspicious-include)
#include "harness.h"

using namespace qm;

namespace {

constexpr int kMaxDepth = 64;

// The same shape with every text and number replaced; false when nested deeper than the limit.
bool blank_values(Json& value, int depth = 0) {
    if (depth > kMaxDepth) return false;
    if (value.is_string()) value = "";
    else if (value.is_number()) value = 0;
    if (!value.is_structured()) return true;
    for (auto& member : value)
        if (!blank_values(member, depth + 1)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    http::Response response{200, {}, std::string(fuzz::as_text(data, size)), std::nullopt};
    auto token = read_refresh_token_answer(response);
    auto json = parse_json(response.body);
    if (!json) {
        QM_FUZZ_CHECK(!token.ok() && !fuzz::quotes_input(token.error().full(), response.body));
        return 0;
    }
    if (token) {
        QM_FUZZ_CHECK(*token == (*json)["data"]["refreshToken"].get<std::string>());
        return 0;
    }
    // The refusal shows the answer's shape only: blanking every value leaves its text unchanged.
    if (!blank_values(*json)) return 0;
    auto refusal = read_refresh_token_answer({200, {}, json->dump(), std::nullopt});
    QM_FUZZ_CHECK(!refusal.ok() && refusal.error().full() == token.error().full());
    return 0;
}
