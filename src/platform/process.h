#pragma once
// Facts of the running process: executable, arguments, environment, library exports.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"
#include "support/result.h"

namespace qm::platform {

using LibraryHandle = std::uint64_t;

class Process {
public:
    virtual ~Process() = default;
    virtual Result<std::filesystem::path> executable_path() = 0;
    // Every argument, the program's own name first.
    virtual std::vector<std::string> arguments() = 0;
    virtual std::optional<std::string> get_env(std::string_view name) = 0;
    virtual void set_env(std::string_view name, std::string_view value) = 0;
    virtual void unset_env(std::string_view name) = 0;
    // IsWow64Process on the current process: true for a 32-bit process on a 64-bit system.
    virtual Result<bool> is_wow64_process() = 0;
    // LoadLibraryW: the module handle, or the system's error code. Modules stay loaded.
    virtual Status load_library(std::string_view name, LibraryHandle& module) = 0;
    // Looks up a named export taking no arguments and returning a BOOL-like integer, and calls it;
    // none when the module has no such export.
    virtual std::optional<std::int32_t> call_int_export(LibraryHandle module, std::string_view symbol) = 0;
};

}  // namespace qm::platform
