// The QUILLMATE_TEST_* variables of test builds. Kept apart from build_settings.cpp so that a
// build without QM_TEST_ENDPOINTS links none of it into the program.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>
#include <string_view>

#include "support/build_settings.h"

namespace qm {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // Each byte goes through unsigned char so that bytes above 127 never reach tolower as negative
    // values; letters outside ASCII are left unchanged.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool all_digits(std::string_view s) {
    // An empty string counts as not all digits, so a URL ending in a bare ":" is refused.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// http(s)://host[:port][/...] whose host is exactly a loopback name; user information is refused,
// since "http://127.0.0.1@example.com" goes to example.com.
bool is_loopback_url(std::string_view url) {
    // A URL without "://" has no scheme to check and is refused.
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return false;
    std::string scheme = lower(url.substr(0, scheme_end));
    if (scheme != "http" && scheme != "https") return false;
    std::string_view rest = url.substr(scheme_end + 3);
    // The authority ends at the first "/", "?" or "#", or at the end of the text when none is
    // present.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return false;
    // find returns npos when there is no colon, and the min clamps that to the whole authority.
    std::size_t host_end = std::min(authority.find(':'), authority.size());
    if (authority.starts_with('[')) {
        host_end = authority.find(']');
        if (host_end == std::string_view::npos) return false;
        ++host_end;
    }
    std::string host = lower(authority.substr(0, host_end));
    std::string_view port = authority.substr(host_end);
    // Whatever follows the host must be empty or a colon followed by at least one digit, so
    // "localhost:" and "localhost:80x" are both refused.
    if (!port.empty() && (port[0] != ':' || !all_digits(port.substr(1)))) return false;
    // The whole host is compared, so a longer name that only begins with a loopback name, such as
    // "localhost.example", is refused.
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

struct AddressVariable {
    std::string_view name;
    // A pointer to a BuildSettings member lets one loop fill a different field for each variable.
    std::string BuildSettings::*field;
};

constexpr AddressVariable kAddressVariables[] = {
    {"QUILLMATE_TEST_WEBSITE_BASE_URL", &BuildSettings::website_base_url},
    {"QUILLMATE_TEST_UPDATE_URL", &BuildSettings::update_api_base_url},
    {"QUILLMATE_TEST_FIRESTORE_BASE_URL", &BuildSettings::firestore_base_url},
    {"QUILLMATE_TEST_SECURE_TOKEN_URL", &BuildSettings::secure_token_url},
};
constexpr std::string_view kProjectVariable = "QUILLMATE_TEST_FIRESTORE_PROJECT";
constexpr std::string_view kTimeoutVariable = "QUILLMATE_TEST_TIMEOUT_MS";

// A variable that is set but empty counts as unset, so the build's default stays in place.
std::optional<std::string> non_empty(const EnvReader& get_env, std::string_view name) {
    auto value = get_env(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

Result<void> apply_timeout(BuildSettings& settings, const std::string& text) {
    long long ms = 0;
    // from_chars rejects a leading "+" or whitespace, and the end check rejects trailing text, so
    // "250ms" fails; "0" and negative values fail the ms check.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (ec != std::errc() || end != text.data() + text.size() || ms <= 0)
        return make_error("{} must be a positive number of milliseconds: {}", kTimeoutVariable, text);
    std::chrono::milliseconds timeout{ms};
    // One value replaces all five timeouts.
    for (auto* field : {&settings.firestore_timeout, &settings.update_api_timeout, &settings.download_timeout,
                        &settings.account_api_timeout, &settings.account_short_timeout})
        *field = timeout;
    return ok_result();
}

}  // namespace

// The settings are taken by value and the changed copy is returned; the first bad variable fails
// the whole call, so no partly applied settings reach the caller.
Result<BuildSettings> with_test_endpoints(BuildSettings settings, const EnvReader& get_env) {
    // The fake download server is plain http on loopback.
    settings.loopback_http_downloads = true;
    for (const auto& variable : kAddressVariables) {
        auto url = non_empty(get_env, variable.name);
        if (!url) continue;
        if (!is_loopback_url(*url))
            return make_error("{} is not a loopback address (127.0.0.1, localhost or ::1): {}", variable.name, *url);
        // The URL is checked before it is stored, so a refused value never reaches its field.
        settings.*variable.field = std::move(*url);
    }
    // The project name has no format check; any non-empty value is taken as it stands.
    if (auto project = non_empty(get_env, kProjectVariable)) settings.firestore_project = std::move(*project);
    if (auto timeout = non_empty(get_env, kTimeoutVariable)) {
        if (auto applied = apply_timeout(settings, *timeout); !applied) return applied.error();
    }
    return settings;
}

}  // namespace qm
