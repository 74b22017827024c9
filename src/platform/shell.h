#pragma once
// Shell services: known folders, starting other programs, opening addresses and folders, and the
// Startup shortcut (the registry is in registry.h), the named mutex and the process list.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace qm::platform {

// What a program that ran to its end left behind.
struct ProcessOutput {
    int exit_code = 0;
    std::string standard_output;  // raw bytes
    std::string standard_error;
};

// A named mutex held open; dropping it closes the handle (the name goes when no process holds it).
class NamedMutex {
public:
    virtual ~NamedMutex() = default;
};

struct NamedMutexCreation {
    std::unique_ptr<NamedMutex> handle;
    bool already_existed = false;  // ERROR_ALREADY_EXISTS: another process holds the name
};

class Shell {
public:
    virtual ~Shell() = default;
    // The per-user roaming application-data folder (RoamingAppData); none when it cannot be found.
    virtual std::optional<std::filesystem::path> roaming_app_data() = 0;
    // The per-user local application-data folder (LocalAppData).
    virtual std::optional<std::filesystem::path> local_app_data() = 0;
    // The temporary folder for hand-off files and downloads.
    virtual std::optional<std::filesystem::path> temp_folder() = 0;

    // Starts a program without waiting for it; argv[0] is the program. Fails when it cannot start.
    virtual Result<void> launch_detached(const std::vector<std::string>& argv) = 0;
    // Runs a program to its end and captures its output.
    virtual Result<ProcessOutput> run_and_capture(const std::vector<std::string>& argv) = 0;
    // Opens an address in the user's default browser.
    virtual Result<void> open_url(std::string_view url) = 0;
    // Shows a folder in the file manager.
    virtual Result<void> open_folder(const std::filesystem::path& folder) = 0;

    // CreateMutexW, not owned. Fails with the system's error when no handle could be had.
    virtual Result<NamedMutexCreation> create_named_mutex(std::string_view name) = 0;
    // Whether another process runs this same program (the process list, this process left out).
    // Fails when the list cannot be read.
    virtual Result<bool> is_program_running() = 0;

    // Writes a shell link at `link` to `target`, started in `working_directory`, with no arguments,
    // description or icon; an existing link is overwritten. The error names the step that failed
    // ("Failed to create IShellLink: {}", "Shortcut path contains invalid UTF-8", ...).
    virtual Result<void> write_shortcut(const std::filesystem::path& link, const std::filesystem::path& target,
                                        const std::filesystem::path& working_directory) = 0;
};

}  // namespace qm::platform
