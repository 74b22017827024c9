#pragma once
// Settings of the build (CMake cache variables), with one override for tests.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace qm {

struct BuildSettings {
    std::string website_base_url;   // account API and sign-in page
    std::string update_api_base_url;  // the update service; empty: the website's "/api/v1"
    std::string firestore_base_url;  // document-store REST base
    std::string firestore_project;
    std::string secure_token_url;
    std::string product_url;
    std::string maker_url;
    std::string support_email;
    std::string encryption_passphrase;  // 31 ASCII characters
    std::string app_version;
    std::chrono::milliseconds firestore_timeout{15'000};
    std::chrono::milliseconds update_api_timeout{30'000};
    std::chrono::milliseconds download_timeout{300'000};
    // Account-service and secure-token requests that have no time-out of their own.
    std::chrono::milliseconds account_api_timeout{15'000};
    // Usage events and the refresh-token hand-out.
    std::chrono::milliseconds account_short_timeout{10'000};
    // The signer thumbprints an installer may carry, comma-separated; empty accepts the one the
    // release names.
    std::string update_signer_thumbprints;
    // Test builds only: installers may also come over plain http from 127.0.0.1.
    bool loopback_http_downloads = false;
};

[[nodiscard]] const BuildSettings& build_settings();
// The update service's base address, without a trailing slash.
[[nodiscard]] std::string update_service_base_url(const BuildSettings& settings);
// Tests only: points the addresses at loopback fakes and shortens the time-outs.
void override_build_settings_for_tests(BuildSettings settings);

// In a build with QM_TEST_ENDPOINTS: applies the QUILLMATE_TEST_* variables (service addresses,
// which must be loopback, and one time-out for every request) through the override above. In any
// other build it does nothing. Called once, first thing in main, before any other thread runs.
[[nodiscard]] Result<void> apply_test_endpoints();

// The settings with the QUILLMATE_TEST_* variables that `get_env` gives applied.
using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;
[[nodiscard]] Result<BuildSettings> with_test_endpoints(BuildSettings settings, const EnvReader& get_env);

}  // namespace qm
