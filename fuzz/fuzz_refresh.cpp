// The secure-token service's answers to a refresh. The readers sit in the module's own
// translation unit, so the harness compiles it in; it never sends a request, and what the
// answer's record needs beyond the answer (the validated user, the machine, the stored sign-in)
// is fixed here.
#include <charconv>

#include "auth/refresh.cpp"  // NOLINT(bugprone-suspicious-include)
#include "harness.h"

namespace qm {

Result<FirebaseUserInfo> validate_token(const std::string&) {
    return FirebaseUserInfo{"fuzz-user", "user@example.org", true, "2030-01-01T00:00:00Z", std::nullopt};
}
Result<std::string> hardware_id() { return std::string("fuzz-machine"); }
Result<std::optional<AuthToken>> read_stored_sign_in() { return std::optional<AuthToken>(); }
void notify_signed_out(const std::optional<std::string>&) { fuzz::unreachable("a sign-out"); }
Result<bool> delete_if_same_user(std::string_view, std::string_view) { fuzz::unreachable("a sign-out"); }

}  // namespace qm

using namespace qm;

namespace {

constexpr std::string_view kSentToken = "sent-refresh-token";

// An optional sign and decimal digits, as the service writes a number of seconds.
std::optional<std::int64_t> seconds_of(std::string_view text) {
    if (text.starts_with('+') && text.size() > 1 && text[1] != '-') text.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void check_answer(const std::string& body) {
    auto answer = read_refresh_answer(body);
    if (!answer) {
        const std::string& message = answer.error().full();
        if (message.find("duplicate field `") == std::string::npos) QM_FUZZ_CHECK(!fuzz::quotes_input(message, body));
        return;
    }
    auto token = record_from_answer(*answer, std::string(kSentToken));
    if (!token) return;
    const auto seconds = seconds_of(answer->expires_in);
    QM_FUZZ_CHECK(seconds.has_value() && token->last_refresh_at.has_value());
    std::int64_t expected = 0;
    QM_FUZZ_CHECK(!__builtin_add_overflow(*token->last_refresh_at, *seconds, &expected));
    QM_FUZZ_CHECK(token->expires_at == expected);
    QM_FUZZ_CHECK(token->id_token == answer->id_token && token->refresh_token == answer->refresh_token);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string body(fuzz::as_text(data + 1, size - 1));
    if (data[0] & 1) {
        check_answer(body);
    } else {
        http::Response response{400 + data[0] % 100, {}, body, std::nullopt};
        QM_FUZZ_CHECK(!refresh_error(response, std::string(kSentToken)).message().empty());
    }
    return 0;
}
