#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "database.h"
#include "support/app_data_fixture.h"
#include "tray.h"

namespace qm {
namespace {

class MenuRebuildRequest : public testing::AppDataTest {
protected:
    std::optional<std::string> stored() {
        auto lock = database_handle().lock();
        return *get_setting(lock->conn(), "menu_rebuild_needed");
    }
};

TEST_F(MenuRebuildRequest, SetsTheFlagFromAnyThread) {
    {
        auto lock = database_handle().lock();
        ASSERT_TRUE(set_setting(lock->conn(), "menu_rebuild_needed", "false"));
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([] { request_menu_rebuild(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(stored(), "true");
}

TEST_F(MenuRebuildRequest, PoisonedLockIsIgnoredSilently) {
    database_handle().poison_for_tests();
    ::testing::internal::CaptureStderr();
    request_menu_rebuild();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace qm
