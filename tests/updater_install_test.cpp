#include <gtest/gtest.h>

#include <fstream>

#include "platform/sim/desktop.h"
#include "support/clock.h"
#include "support/temp_folder.h"
#include "updater/install.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

void touch(const std::filesystem::path& path, WallTime written) {
    std::ofstream(path) << "installer";
    std::filesystem::last_write_time(
        path, std::chrono::file_clock::from_sys(std::chrono::time_point_cast<std::chrono::nanoseconds>(written)));
}

TEST(OldInstallers, OnlyOurInstallersOf24HoursOrMoreAreRemoved) {
    testing::TempFolder temp;
    platform::sim::desktop().process().set_env("TEMP", temp.path().string());
    auto clock = std::make_shared<ManualClock>();
    set_clock(clock);
    const WallTime now = clock->wall_now();

    const std::filesystem::path folder = temp.path();
    touch(folder / "quillmate_update_1_Quillmate-1.0.0-setup.exe", now - 24h);
    touch(folder / "quillmate_update_2_Quillmate-1.0.1-setup.exe", now - 72h);
    touch(folder / "quillmate_update_3_Quillmate-1.0.2-setup.exe", now - 24h + 1s);
    touch(folder / "quillmate_update_4_Quillmate-1.0.3-setup.exe", now + 48h);
    touch(folder / "quillmate_update_5.msi", now - 72h);
    touch(folder / "Quillmate_update_6.exe", now - 72h);
    touch(folder / "other.exe", now - 72h);
    std::filesystem::create_directory(folder / "quillmate_update_7.exe");

    updater::delete_old_installers();

    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Quillmate_update_6.exe", "other.exe",
                                              "quillmate_update_3_Quillmate-1.0.2-setup.exe",
                                              "quillmate_update_4_Quillmate-1.0.3-setup.exe", "quillmate_update_5.msi",
                                              "quillmate_update_7.exe"}));
}

}  // namespace
}  // namespace qm
