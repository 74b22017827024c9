#include <gtest/gtest.h>

#include "auth/account_api.h"

namespace qm {
namespace {

using account_api::Request;
using std::chrono::seconds;

// Tests shorten these through the settings override, so only this pins the figures themselves.
TEST(AccountApi, ProductionTimeOutsOfEachRequest) {
    const BuildSettings production;
    EXPECT_EQ(account_api::timeout_for(Request::TokenValidation, production), seconds(15));
    EXPECT_EQ(account_api::timeout_for(Request::SecureTokenRefresh, production), seconds(15));
    EXPECT_EQ(account_api::timeout_for(Request::RefreshTokenHandOut, production), seconds(10));
    EXPECT_EQ(account_api::timeout_for(Request::UsageEvent, production), seconds(10));
}

}  // namespace
}  // namespace qm
