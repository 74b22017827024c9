#pragma once
// A test's account services: the account API and secure-token fakes on loopback, the build
// settings pointed at them with short time-outs, and a manual clock.

#include <gtest/gtest.h>

#include <memory>

#include "fakes/account_api_fake.h"
#include "fakes/secure_token_fake.h"
#include "support/build_settings.h"
#include "support/clock.h"

namespace qm::testing {

inline constexpr const char* kTestApiKey = "test-key/+=&";  // needs percent-encoding in the URL
inline constexpr std::chrono::milliseconds kShortTimeout{400};

class AccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        BuildSettings settings = build_settings();
        settings.website_base_url = api.base_url();
        settings.secure_token_url = secure_token.url();
        settings.account_api_timeout = kShortTimeout;
        settings.account_short_timeout = kShortTimeout;
        override_build_settings_for_tests(settings);
        set_clock(clock_);
    }
    void TearDown() override {
        api.server().release_stalls();
        secure_token.server().release_stalls();
        EXPECT_TRUE(api.rejections().empty()) << ::testing::PrintToString(api.rejections());
        EXPECT_TRUE(secure_token.rejections().empty()) << ::testing::PrintToString(secure_token.rejections());
        set_clock(nullptr);
    }

    [[nodiscard]] std::int64_t now() const { return unix_now(); }

    fakes::AccountApiFake api;
    fakes::SecureTokenFake secure_token{kTestApiKey};
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

}  // namespace qm::testing
