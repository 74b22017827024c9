/*
 * Answers process queries for the simulation. Environment reads and writes go to the real process
 * environment under one global lock. Arguments, the executable path, the WOW64 answer and loadable
 * libraries are scripted values kept under the object's mutex_. Libraries are keyed by lower-cased
 * name: load_library returns the handle assigned when the library was added, and call_int_export
 * finds the library by that handle and runs the export after releasing mutex_.
 */
#include "platform/sim/process.h"

#include <cctype>
#include <cstdlib>
#include <system_error>

namespace qm::platform::sim {

namespace {
// setenv/getenv are not safe against each other; every access goes through this lock.
std::mutex& env_mutex() {
    // Allocated and never freed, so the mutex still exists during static destruction.
    static auto* m = new std::mutex;
    return *m;
}
}  // namespace

Result<std::filesystem::path> SimProcess::executable_path() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A scripted path wins; otherwise the real executable is read from the /proc/self/exe
        // link.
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

namespace {
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
}  // namespace

Status SimProcess::load_library(std::string_view name, LibraryHandle& module) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = libraries_.find(lower(name));
    if (it == libraries_.end()) return 126;  // ERROR_MOD_NOT_FOUND
    // A library scripted to fail returns its status and leaves module unchanged.
    if (it->second.failure != kStatusSuccess) return it->second.failure;
    module = it->second.handle;
    return kStatusSuccess;
}

std::optional<std::int32_t> SimProcess::call_int_export(LibraryHandle module, std::string_view symbol) {
    std::function<std::int32_t()> function;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Libraries are matched by handle, not by name; an unknown handle leaves function empty
        // and gives nullopt.
        for (auto& [name, library] : libraries_) {
            if (library.handle != module) continue;
            auto e = library.exports.find(std::string(symbol));
            if (e == library.exports.end()) return std::nullopt;
            function = e->second;
        }
    }
    if (!function) return std::nullopt;
    // The export runs without mutex_ held, so it may call back into this object.
    return function();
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

void SimProcess::add_library(std::string name, std::map<std::string, std::function<std::int32_t()>> exports) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each add takes a new handle, even for a name seen before, so an earlier handle for that name
    // no longer resolves.
    libraries_[lower(name)] = Library{next_library_++, kStatusSuccess, std::move(exports)};
}

void SimProcess::fail_library(std::string name, Status status) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The failing entry has no exports, and it replaces any library of that name.
    libraries_[lower(name)] = Library{next_library_++, status, {}};
}

}  // namespace qm::platform::sim
