// The update service's answers to a check: the success body's reading and the decision over it,
// and the texts chosen for error answers. The client's own translation unit is compiled in; it
// never sends a request or touches the store here.
#include "harness.h"
#include "updater/client.cpp"  // NOLINT(bugprone-suspicious-include)

namespace qm {

Result<std::string> hardware_id() { return std::string("fuzz-machine"); }
std::string_view app_version() { return "1.0.79"; }

}  // namespace qm

using namespace qm;
using namespace qm::updater;

namespace {


// The decision's own rules, checked against what it gave.
void check_decision(const UpdateCheckData& data, bool skip) {
    UpdateCheckResult result = decide(data, [skip](const std::string&) { return skip; });
    const UpdateInfo* offered = offered_release(result);
    QM_FUZZ_CHECK((offered != nullptr) == (result.index() <= 3));
    if (offered) QM_FUZZ_CHECK(data.update && *offered == *data.update);
    const bool has = data.update.has_value();
    const std::size_t expected = has && data.current_version_blocked ? 0
                                 : has && data.force_rollback        ? 1
                                 : has && data.force_update          ? 2
                                 : data.maintenance_mode             ? 4
                                 : has && data.update_available && !skip ? 3
                                                                          : 5;
    QM_FUZZ_CHECK(result.index() == expected);
    if (const auto* blocked = std::get_if<outcome::Blocked>(&result)) QM_FUZZ_CHECK(!blocked->message.empty() || data.user_message);
    QM_FUZZ_CHECK(!describe(result).empty());
}

void check_success_body(const std::string& body, bool skip) {
    http::Response response{200, {}, body, std::nullopt};
    auto answer = read_success(response);
    if (!answer) {
        const UpdateError& error = answer.error();
        QM_FUZZ_CHECK(error.kind == UpdateError::Kind::JsonError || error.kind == UpdateError::Kind::UpdateCheckFailed);
        QM_FUZZ_CHECK(!fuzz::quotes_input(fuzz::without_own_names(error.text), body));
        return;
    }
    check_decision(*answer, skip);
}

void check_error_body(int status, const std::string& body) {
    const std::string text = refusal_text(status, body);
    QM_FUZZ_CHECK(!text.empty());
    auto parsed = parse_api_error_response(body);
    if (const auto* record = std::get_if<ApiErrorResponse>(&parsed); record && record->message)
        QM_FUZZ_CHECK(text == *record->message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string body(fuzz::as_text(data + 1, size - 1));
    if (data[0] & 1) {
        check_success_body(body, (data[0] & 2) != 0);
    } else {
        check_error_body(400 + data[0] % 200, body);
    }
    return 0;
}
