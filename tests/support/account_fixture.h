#pragma once
// A test's account services: the account API and secure-token fakes on loopback, the build
// settings pointed at them with short time-outs, a manual clock, and its own APPDATA.

#include <gtest/gtest.h>

#include <memory>

#include <future>

#include "auth/refresh.h"
#include "database.h"
#include "fakes/account_api_fake.h"
#include "fakes/secure_token_fake.h"
#include "support/app_data_fixture.h"
#include "support/build_settings.h"
#include "runtime.h"
#include "support/clock.h"
#include "toast.h"

namespace qm::testing {

inline constexpr const char* kTestApiKey = "test-key/+=&";  // needs percent-encoding in the URL
// Long enough for any loopback answer, short enough that a stall costs the test little.
inline constexpr std::chrono::milliseconds kShortTimeout{1000};

class AccountTest : public AppDataTest {
protected:
    void SetUp() override {
        AppDataTest::SetUp();
        BuildSettings settings = build_settings();
        settings.website_base_url = api.base_url();
        // Nothing listens there: a start-up's own update check fails at once and reaches no fake.
        settings.update_api_base_url = "http://127.0.0.1:9/api/v1";
        settings.secure_token_url = secure_token.url();
        settings.account_api_timeout = kShortTimeout;
        settings.account_short_timeout = kShortTimeout;
        override_build_settings_for_tests(settings);
        (void)manual_clock();
        auto& process = platform::sim::desktop().process();
        process.set_env(kApiKeyVariable, kTestApiKey);
        // One worker runs detached tasks in order, so drain_runtime() can wait for them.
        process.set_env(kWorkerThreadsVariable, "1");
        install_toast_channel();
    }
    void TearDown() override {
        api.server().release_stalls();
        secure_token.server().release_stalls();
        EXPECT_TRUE(api.rejections().empty()) << ::testing::PrintToString(api.rejections());
        EXPECT_TRUE(secure_token.rejections().empty()) << ::testing::PrintToString(secure_token.rejections());
    }

    [[nodiscard]] static std::int64_t now() { return unix_now(); }
    void clock_advance(std::int64_t seconds) { manual_clock().advance(std::chrono::seconds(seconds)); }

    // A stored sign-in of user "uid-1" whose ID token expires `expires_in` seconds from now.
    static AuthToken sign_in(std::int64_t expires_in, std::string refresh_token = "refresh-1") {
        AuthToken t;
        t.id_token = "id-1";
        t.refresh_token = std::move(refresh_token);
        t.email = "user@example.com";
        t.uid = "uid-1";
        t.expires_at = now() + expires_in;
        t.hardware_id = "hw";
        t.created_at = now() - 86'400;
        return t;
    }
    static void store(const AuthToken& token) {
        Database db = database_handle();
        auto lock = db.lock();
        ASSERT_TRUE(lock.ok());
        auto stored = store_auth_token(lock->conn(), token);
        ASSERT_TRUE(stored.ok()) << stored.error().full();
    }
    // Waits until every task spawned so far on the runtime has run.
    static void drain_runtime() {
        std::promise<void> done;
        runtime_handle().spawn([&] { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    static std::vector<std::string> toast_texts() {
        std::vector<std::string> out;
        for (auto& t : take_queued_toasts()) out.push_back(t.message);
        return out;
    }
    static bool menu_rebuild_requested() {
        Database db = database_handle();
        auto lock = db.lock();
        auto value = get_setting(lock->conn(), "menu_rebuild_needed");
        return value.ok() && *value == std::optional<std::string>("true");
    }
    // The usage events the account API received, as "type" or "type:reason".
    std::vector<std::string> usage_events() {
        std::vector<std::string> out;
        for (const auto& r : api.requests(fakes::AccountApiFake::kTrackUsage)) {
            Json body = Json::parse(r.body);
            std::string event = body["eventType"];
            if (body.contains("metadata") && body["metadata"].contains("reason"))
                event += ":" + body["metadata"]["reason"].get<std::string>();
            out.push_back(event);
        }
        return out;
    }
    static std::optional<AuthToken> stored() {
        Database db = database_handle();
        auto lock = db.lock();
        EXPECT_TRUE(lock.ok());
        auto token = load_auth_token(lock->conn());
        EXPECT_TRUE(token.ok());
        return token.ok() ? *token : std::nullopt;
    }

    fakes::AccountApiFake api;
    fakes::SecureTokenFake secure_token{kTestApiKey};
};

}  // namespace qm::testing
