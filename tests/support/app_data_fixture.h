#pragma once
// A test whose roaming application-data folder (APPDATA) is its own fresh temporary folder, with
// the process arguments reset to the bare program name. Every case runs in its own process, so the
// process-wide objects (database handle, clock) start fresh; set anything else before first use.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/sim/desktop.h"
#include "support/clock.h"
#include "support/temp_folder.h"

namespace qm::testing {

class AppDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& process = platform::sim::desktop().process();
        process.set_env("APPDATA", temp_.path().string());
        process.set_arguments({"quillmate"});
    }

    [[nodiscard]] const std::filesystem::path& app_data() const { return temp_.path(); }
    // Where the store keeps config.db (made by the code under test, not by the fixture).
    [[nodiscard]] std::filesystem::path config_dir() const { return temp_.path() / "Orvex" / "Quillmate" / "config"; }

    // Installs a manual clock as the process clock on first call.
    ManualClock& manual_clock() {
        if (!clock_) {
            clock_ = std::make_shared<ManualClock>();
            set_clock(clock_);
        }
        return *clock_;
    }

    static platform::sim::SimRegistry& sim_registry() { return platform::sim::desktop().registry(); }

private:
    TempFolder temp_;
    std::shared_ptr<ManualClock> clock_;
};

}  // namespace qm::testing
