#pragma once
// The simulated process: real environment, arguments given by main or a test.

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
    std::optional<void*> lookup_export(std::string_view library, std::string_view symbol) override;

    // Scripting.
    void set_arguments(std::vector<std::string> args);
    void set_executable_path(std::filesystem::path path);
    void set_wow64(Result<bool> answer);
    void set_export(std::string library, std::string symbol, void* address);

private:
    std::mutex mutex_;
    std::vector<std::string> arguments_{"quillmate"};
    std::optional<std::filesystem::path> executable_;
    Result<bool> wow64_{false};
    std::map<std::pair<std::string, std::string>, void*> exports_;
};

}  // namespace qm::platform::sim
