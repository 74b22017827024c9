#pragma once
// The running process on Linux: its executable from /proc, the arguments main handed over, the real
// environment. Linux has no 32-bit emulation layer or loadable Windows modules to ask about: those
// answer "not emulated" and "module not found".

#include <mutex>

#include "platform/process.h"
#include "platform/sim/process.h"

namespace qm::platform::x11 {

class LinuxProcess final : public Process {
public:
    // main hands the arguments to the simulated process before a backend is chosen; they are read
    // from there so both backends take them one way.
    explicit LinuxProcess(sim::SimProcess& handed) : handed_(handed) {}

    Result<std::filesystem::path> executable_path() override;
    std::vector<std::string> arguments() override { return handed_.arguments(); }
    std::optional<std::string> get_env(std::string_view name) override;
    void set_env(std::string_view name, std::string_view value) override;
    void unset_env(std::string_view name) override;
    Result<bool> is_wow64_process() override { return false; }
    Status load_library(std::string_view name, LibraryHandle& module) override;
    std::optional<std::int32_t> call_int_export(LibraryHandle, std::string_view) override { return std::nullopt; }

private:
    sim::SimProcess& handed_;
    // getenv and setenv are not safe against each other.
    std::mutex env_mutex_;
};

}  // namespace qm::platform::x11
