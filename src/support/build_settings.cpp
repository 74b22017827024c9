/*
 * Holds the process's build settings behind one atomic pointer. The first use builds a record from
 * the compile-time values in build_settings_values.h, and build_settings() reads whichever record
 * is current. override_build_settings_for_tests, through which apply_test_endpoints also goes,
 * stores a new record and never frees the old one, so a reference taken earlier stays valid.
 */
#include "support/build_settings.h"

#include <atomic>
#include <cstdlib>

#include "build_settings_values.h"

namespace qm {

// sizeof counts the string literal's terminating NUL, hence the minus one.
static_assert(sizeof(QM_SETTING_ENCRYPTION_PASSPHRASE) - 1 == 31, "the pass-phrase has 31 characters");

namespace {
BuildSettings defaults() {
    BuildSettings s;
    s.website_base_url = QM_SETTING_WEBSITE_BASE_URL;
    s.update_api_base_url = QM_SETTING_UPDATE_API_BASE_URL;
    s.firestore_base_url = QM_SETTING_FIRESTORE_BASE_URL;
    s.firestore_project = QM_SETTING_FIRESTORE_PROJECT;
    s.secure_token_url = QM_SETTING_SECURE_TOKEN_URL;
    s.product_url = QM_SETTING_PRODUCT_URL;
    s.maker_url = QM_SETTING_MAKER_URL;
    s.support_email = QM_SETTING_SUPPORT_EMAIL;
    s.encryption_passphrase = QM_SETTING_ENCRYPTION_PASSPHRASE;
    s.app_version = QM_SETTING_APP_VERSION;
    s.update_signer_thumbprints = QM_SETTING_UPDATE_SIGNER_THUMBPRINTS;
    return s;
}

// Function-local static: created on first call, thread-safe by language rule, and the record it
// points to is never deleted.
std::atomic<BuildSettings*>& slot() {
    static std::atomic<BuildSettings*> current{new BuildSettings(defaults())};
    return current;
}
}  // namespace

// The returned reference stays valid for the life of the process, even after a later override.
const BuildSettings& build_settings() { return *slot().load(); }

// The website address is used without checking for a trailing slash; a website of "W" gives
// "W/api/v1".
std::string update_service_base_url(const BuildSettings& settings) {
    if (!settings.update_api_base_url.empty()) return settings.update_api_base_url;
    return settings.website_base_url + "/api/v1";
}

void override_build_settings_for_tests(BuildSettings settings) {
    // The old record is kept alive: readers may hold references to it.
    slot().store(new BuildSettings(std::move(settings)));
}

Result<void> apply_test_endpoints() {
#if QM_TEST_ENDPOINTS
    // Environment lookups go through getenv; an unset variable becomes none, which
    // with_test_endpoints treats as "leave this setting alone".
    auto settings = with_test_endpoints(build_settings(), [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    });
    // A refused value, such as a non-loopback address, is returned as the error, and the settings
    // stay as they were.
    if (!settings) return settings.error();
    override_build_settings_for_tests(std::move(*settings));
#endif
    return ok_result();
}

}  // namespace qm
