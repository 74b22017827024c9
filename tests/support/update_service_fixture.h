#pragma once
// A test's update service: the fake on loopback, the build settings pointed at it with short
// time-outs, its own APPDATA and a manual clock; helpers for the updater's settings.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "database.h"
#include "fakes/update_service_fake.h"
#include "support/app_data_fixture.h"
#include "support/build_settings.h"
#include "updater/updater.h"

namespace qm::testing {

// No loopback answer takes this long, and a held request costs the test little.
inline constexpr std::chrono::milliseconds kUpdateTestTimeout{1000};
// The website base of these tests: reports name it as their Origin.
inline constexpr const char* kUpdateTestWebsite = "http://127.0.0.1:9";

class UpdateServiceTest : public AppDataTest {
protected:
    void SetUp() override {
        AppDataTest::SetUp();
        BuildSettings settings = build_settings();
        settings.website_base_url = kUpdateTestWebsite;
        settings.update_api_base_url = service.base_url();
        settings.update_api_timeout = kUpdateTestTimeout;
        settings.download_timeout = kUpdateTestTimeout;
        override_build_settings_for_tests(settings);
        (void)manual_clock();
    }
    void TearDown() override {
        service.server().release_stalls();
        EXPECT_TRUE(service.rejections().empty()) << ::testing::PrintToString(service.rejections());
    }

    [[nodiscard]] static updater::Updater make_updater() {
        auto made = updater::create_updater();
        EXPECT_TRUE(made.ok());
        return std::move(made).value();
    }

    // A sleeper that only records the waits.
    [[nodiscard]] updater::Sleeper recording_sleeper() {
        return [this](std::chrono::milliseconds wait) { waits.push_back(wait); };
    }

    static std::optional<std::string> setting(const std::string& key) {
        Database db = database_handle();
        auto lock = db.lock();
        EXPECT_TRUE(lock.ok());
        if (!lock) return std::nullopt;
        auto value = get_setting(lock->conn(), key);
        EXPECT_TRUE(value.ok());
        return value ? *value : std::nullopt;
    }
    static void put_setting(const std::string& key, const std::string& value) {
        Database db = database_handle();
        auto lock = db.lock();
        ASSERT_TRUE(lock.ok());
        ASSERT_TRUE(set_setting(lock->conn(), key, value).ok());
    }

    fakes::UpdateServiceFake service{kUpdateTestWebsite};
    std::vector<std::chrono::milliseconds> waits;
};

}  // namespace qm::testing
