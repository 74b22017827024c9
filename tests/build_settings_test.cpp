/*
 * Tests how the test endpoint environment variables override the built-in BuildSettings.
 * with_test_endpoints takes base settings and an EnvReader and returns either the changed settings
 * or an error naming the variable and its value. It accepts only http or https addresses on a
 * loopback host, plus a positive whole number of milliseconds for the time-out.
 * apply_test_endpoints reads the real process environment and changes the global build_settings()
 * only in a build made with QM_TEST_ENDPOINTS. update_service_base_url derives the update address
 * from the website address unless its own variable is set.
 */
#include "support/build_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "build_settings_values.h"

namespace qm {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

// The lambda captures the map by reference, so the map must outlive every call; std::less<> lets
// find take the string_view without building a string.
EnvReader reader(const Env& env) {
    return [&env](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
}

// Every address variable is checked against the same lists, and any refused value must give the
// one message naming that variable and value.
TEST(TestEndpoints, OnlyLoopbackAddressesAreTaken) {
    // Scheme and host are matched without regard to case, and an IPv6 loopback in brackets may
    // carry a port, path and query.
    const char* accepted[] = {"http://127.0.0.1:8080/v1", "http://localhost:1/", "HTTP://LocalHost",
                              "http://[::1]:9000/path?x=1", "https://127.0.0.1"};
    // The refusals cover loopback text used as a subdomain, as user info or in a fragment; a bad
    // port; an unclosed bracket; no scheme; another scheme; another IPv6 host; a hex-encoded
    // address; and an empty host.
    const char* refused[] = {"https://orvex.works",     "http://127.0.0.1.example.com/", "http://127.0.0.1@example.com/",
                             "http://example.com#127.0.0.1", "http://localhost:80x",   "http://[::1",
                             "127.0.0.1:8080",          "ftp://127.0.0.1",            "http://[::2]/",
                             "http://0x7f000001/",      "http://:8080/"};
    for (const char* variable : {"QUILLMATE_TEST_WEBSITE_BASE_URL", "QUILLMATE_TEST_UPDATE_URL",
                                 "QUILLMATE_TEST_FIRESTORE_BASE_URL", "QUILLMATE_TEST_SECURE_TOKEN_URL"}) {
        for (const char* url : accepted) {
            Env env{{variable, url}};
            auto settings = with_test_endpoints(build_settings(), reader(env));
            EXPECT_TRUE(settings.ok()) << variable << " " << url;
        }
        for (const char* url : refused) {
            Env env{{variable, url}};
            auto settings = with_test_endpoints(build_settings(), reader(env));
            ASSERT_FALSE(settings.ok()) << variable << " " << url;
            EXPECT_EQ(settings.error().full(),
                      fmt::format("{} is not a loopback address (127.0.0.1, localhost or ::1): {}", variable, url));
        }
    }
}

// Unset variables keep the base values, and the single time-out variable sets all five time-outs,
// 750 ms each here.
TEST(TestEndpoints, SetVariablesReplaceAddressesProjectAndEveryTimeOut) {
    Env env{{"QUILLMATE_TEST_WEBSITE_BASE_URL", "http://127.0.0.1:1001"},
            {"QUILLMATE_TEST_FIRESTORE_BASE_URL", "http://127.0.0.1:1002/v1"},
            {"QUILLMATE_TEST_FIRESTORE_PROJECT", "demo-project"},
            {"QUILLMATE_TEST_SECURE_TOKEN_URL", ""},  // empty counts as unset
            {"QUILLMATE_TEST_TIMEOUT_MS", "750"}};
    auto settings = with_test_endpoints(build_settings(), reader(env));
    ASSERT_TRUE(settings.ok()) << settings.error().full();
    EXPECT_EQ(settings->website_base_url, "http://127.0.0.1:1001");
    EXPECT_EQ(settings->firestore_base_url, "http://127.0.0.1:1002/v1");
    EXPECT_EQ(settings->firestore_project, "demo-project");
    EXPECT_EQ(settings->secure_token_url, build_settings().secure_token_url);
    EXPECT_EQ(settings->product_url, build_settings().product_url);
    for (auto timeout : {settings->firestore_timeout, settings->update_api_timeout, settings->download_timeout,
                         settings->account_api_timeout, settings->account_short_timeout})
        EXPECT_EQ(timeout, std::chrono::milliseconds(750));

    // Zero, a negative value, a unit suffix and exponent notation are each refused; only plain
    // positive integers pass.
    for (const char* bad : {"0", "-5", "10ms", "1e3"}) {
        Env timeout{{"QUILLMATE_TEST_TIMEOUT_MS", bad}};
        auto refused = with_test_endpoints(build_settings(), reader(timeout));
        ASSERT_FALSE(refused.ok()) << bad;
        EXPECT_EQ(refused.error().full(),
                  fmt::format("QUILLMATE_TEST_TIMEOUT_MS must be a positive number of milliseconds: {}", bad));
    }
}

// The process's own variables count only in a build made with QM_TEST_ENDPOINTS.
TEST(TestEndpoints, ProcessVariablesApplyOnlyInATestEndpointsBuild) {
    // Saved so that a build without QM_TEST_ENDPOINTS can be checked to leave the website address
    // unchanged.
    std::string original = build_settings().website_base_url;
    ::setenv("QUILLMATE_TEST_WEBSITE_BASE_URL", "http://127.0.0.1:4242", 1);
    // Succeeds in both kinds of build: with the flag it installs the override, without it the
    // variable is ignored.
    ASSERT_TRUE(apply_test_endpoints().ok());
    EXPECT_EQ(build_settings().website_base_url, QM_TEST_ENDPOINTS ? "http://127.0.0.1:4242" : original);

    ::setenv("QUILLMATE_TEST_WEBSITE_BASE_URL", "https://orvex.works", 1);
    // With the flag the non-loopback value makes apply fail; without it the variable is still
    // ignored and apply succeeds.
    EXPECT_EQ(apply_test_endpoints().ok(), !QM_TEST_ENDPOINTS);
    ::unsetenv("QUILLMATE_TEST_WEBSITE_BASE_URL");
}

// The update address is the website address plus /api/v1, whether that website address comes from
// the base settings or from its override.
TEST(BuildSettings, UpdateServiceFollowsTheWebsiteUnlessSetItself) {
    BuildSettings settings = build_settings();
    settings.website_base_url = "https://example.test";
    EXPECT_EQ(update_service_base_url(settings), "https://example.test/api/v1");

    Env env{{"QUILLMATE_TEST_WEBSITE_BASE_URL", "http://127.0.0.1:1001"}};
    auto site_only = with_test_endpoints(settings, reader(env));
    ASSERT_TRUE(site_only.ok());
    EXPECT_EQ(update_service_base_url(*site_only), "http://127.0.0.1:1001/api/v1");
    // The update variable, once set, is used as given, without the /api/v1 suffix.
    env["QUILLMATE_TEST_UPDATE_URL"] = "http://127.0.0.1:1002/svc";
    auto both = with_test_endpoints(settings, reader(env));
    ASSERT_TRUE(both.ok());
    EXPECT_EQ(update_service_base_url(*both), "http://127.0.0.1:1002/svc");
}

}  // namespace
}  // namespace qm
