#include "platform/linux/process.h"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

namespace qm::platform::x11 {

Result<std::filesystem::path> LinuxProcess::executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Error(fmt::format("cannot read /proc/self/exe: {}", ec.message()));
    return path;
}

std::optional<std::string> LinuxProcess::get_env(std::string_view name) {
    std::lock_guard<std::mutex> lock(env_mutex_);
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

void LinuxProcess::set_env(std::string_view name, std::string_view value) {
    std::lock_guard<std::mutex> lock(env_mutex_);
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void LinuxProcess::unset_env(std::string_view name) {
    std::lock_guard<std::mutex> lock(env_mutex_);
    ::unsetenv(std::string(name).c_str());
}

Status LinuxProcess::load_library(std::string_view, LibraryHandle&) {
    return 126;  // ERROR_MOD_NOT_FOUND: there are no such modules here
}

}  // namespace qm::platform::x11
