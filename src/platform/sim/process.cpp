#include "platform/sim/process.h"

#include <cstdlib>
#include <system_error>

namespace qm::platform::sim {

namespace {
// setenv/getenv are not safe against each other; every access goes through this lock.
std::mutex& env_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
}  // namespace

Result<std::filesystem::path> SimProcess::executable_path() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (executable_) return *executable_;
    }
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Error(ec.message());
    return path;
}

std::vector<std::string> SimProcess::arguments() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arguments_;
}

std::optional<std::string> SimProcess::get_env(std::string_view name) {
    std::lock_guard<std::mutex> lock(env_mutex());
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

void SimProcess::set_env(std::string_view name, std::string_view value) {
    std::lock_guard<std::mutex> lock(env_mutex());
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void SimProcess::unset_env(std::string_view name) {
    std::lock_guard<std::mutex> lock(env_mutex());
    ::unsetenv(std::string(name).c_str());
}

Result<bool> SimProcess::is_wow64_process() {
    std::lock_guard<std::mutex> lock(mutex_);
    return wow64_;
}

std::optional<void*> SimProcess::lookup_export(std::string_view library, std::string_view symbol) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = exports_.find({std::string(library), std::string(symbol)});
    if (it == exports_.end()) return std::nullopt;
    return it->second;
}

void SimProcess::set_arguments(std::vector<std::string> args) {
    std::lock_guard<std::mutex> lock(mutex_);
    arguments_ = std::move(args);
}

void SimProcess::set_executable_path(std::filesystem::path path) {
    std::lock_guard<std::mutex> lock(mutex_);
    executable_ = std::move(path);
}

void SimProcess::set_wow64(Result<bool> answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    wow64_ = std::move(answer);
}

void SimProcess::set_export(std::string library, std::string symbol, void* address) {
    std::lock_guard<std::mutex> lock(mutex_);
    exports_[{std::move(library), std::move(symbol)}] = address;
}

}  // namespace qm::platform::sim
