/*
 * Declares SimProcess, the Process used by the simulation, whose overridden queries answer from
 * fields that the scripting setters fill.
 */
#pragma once
// The simulated process: real environment, arguments given by main or a test.

#include <functional>
#include <map>
#include <mutex>

#include "platform/process.h"

namespace qm::platform::sim {

class SimProcess final : public Process {
public:
    Result<std::filesystem::path> executable_path() override;
    std::vector<std::string> arguments() override;
    std::optional<std::string> get_env(std::string_view name) override;
    void set_env(std::string_view name, std::string_view value) override;
    void unset_env(std::string_view name) override;
    Result<bool> is_wow64_process() override;
    Status load_library(std::string_view name, LibraryHandle& module) override;
    std::optional<std::int32_t> call_int_export(LibraryHandle module, std::string_view symbol) override;

    // Scripting.
    void set_arguments(std::vector<std::string> args);
    void set_executable_path(std::filesystem::path path);
    void set_wow64(Result<bool> answer);
    // A loadable library (by lower-case name) and its exports; other names fail to load.
    void add_library(std::string name, std::map<std::string, std::function<std::int32_t()>> exports);
    void fail_library(std::string name, Status status);

private:
    std::mutex mutex_;
    // Defaults to a single program name.
    std::vector<std::string> arguments_{"quillmate"};
    std::optional<std::filesystem::path> executable_;
    // Answers false until set_wow64 scripts another result.
    Result<bool> wow64_{false};
    struct Library {
        LibraryHandle handle = 0;
        // A non-success status makes load_library fail with that status.
        Status failure = kStatusSuccess;
        std::map<std::string, std::function<std::int32_t()>> exports;
    };
    std::map<std::string, Library> libraries_;
    // Library handles start here and grow by one with each add_library or fail_library.
    LibraryHandle next_library_ = 0x10000;
};

}  // namespace qm::platform::sim
