#pragma once
// Facts of the running process: executable, arguments, environment, library exports.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace qm::platform {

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
    // The address of a library's named export, or none when the library or export is missing.
    virtual std::optional<void*> lookup_export(std::string_view library, std::string_view symbol) = 0;
};

}  // namespace qm::platform
