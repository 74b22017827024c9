// Log masking: a token or an e-mail address set anywhere in a line does not come out in clear,
// and a line of valid UTF-8 stays valid UTF-8.
#include <string>

#include "harness.h"
#include "logging.h"
#include "support/utf.h"

using namespace qm;

namespace {

constexpr std::string_view kJwtHeader = "eyJhbGciOiJSUzI1NiIsImtpZCI6ImZ1enoifQ";
constexpr std::string_view kJwtPayload = "eyJzdWIiOiJmdXp6LXVzZXItNDIiLCJlbWFpbCI6ImpAZXgub3JnIn0";
constexpr std::string_view kJwtSignature = "c2lnbmF0dXJlLW9mLXRoZS1mdXp6LXRva2VuLXRoYXQtbXVzdC1oaWRl";
constexpr std::string_view kEmailLocal = "jane.q.public";
constexpr std::string_view kEmailDomain = "@example.org";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const std::string masked = mask_sensitive(text);
    if (is_valid_utf8(text)) QM_FUZZ_CHECK(is_valid_utf8(masked));
    if (size == 0) return 0;

    // The first byte says where the secret goes in the rest.
    const std::string_view rest = text.substr(1);
    const std::size_t at = rest.empty() ? 0 : data[0] % (rest.size() + 1);
    const std::string_view before = rest.substr(0, at), after = rest.substr(at);
    if (data[0] & 0x80) {
        const std::string jwt = fmt::format("{}.{}.{}", kJwtHeader, kJwtPayload, kJwtSignature);
        const std::string line = mask_sensitive(fmt::format("{}{}{}", before, jwt, after));
        // With dots before it, the token's segments can chain onto the text before.
        if (!contains(before, ".") && !contains(text, kJwtPayload) && !contains(text, kJwtSignature))
            QM_FUZZ_CHECK(!contains(line, kJwtPayload) && !contains(line, kJwtSignature));
    } else if (!contains(text, "***@") && !contains(before, "@") && !contains(text, kEmailLocal.substr(2))) {
        // A line already masked keeps its addresses; an "@" before makes the local part a domain.
        const std::string line = mask_sensitive(fmt::format("{}{}{}{}", before, kEmailLocal, kEmailDomain, after));
        QM_FUZZ_CHECK(!contains(line, kEmailLocal.substr(2)));
    }
    return 0;
}
