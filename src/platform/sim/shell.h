#pragma once
// The simulated shell services: real known folders, recorded launches, addresses and folders, a
// shortcut writer that writes a readable record in place of a shell link, and a named mutex and
// process list that are real across processes (a file lock and /proc).

#include <map>
#include <mutex>

#include "platform/shell.h"
#include "platform/sim/failures.h"
#include "platform/types.h"

namespace qm::platform::sim {

// The COM steps of writing a shell link, each of which can be made to fail.
enum class ShortcutStep { InitializeCom, CreateShellLink, SetPath, SetWorkingDirectory, QueryPersistFile, Save };

// What a written shortcut holds, as the shell link would (Windows path texts).
struct ShortcutRecord {
    std::string target;
    std::string working_directory;
    bool operator==(const ShortcutRecord&) const = default;
};

// Calls that can be made to fail with a status code.
enum class ShellCall { CreateNamedMutex, ProcessList };

struct LaunchedCommand {
    std::vector<std::string> argv;
    bool detached = false;  // started without waiting, else run to its end
    bool operator==(const LaunchedCommand&) const = default;
};

class SimShell final : public Shell {
public:
    // An exclusive flock on "<name>.lock" in the private temporary folder; "already existed" means
    // another holder has it. A creation that finds it held still gives a handle (without the lock).
    Result<NamedMutexCreation> create_named_mutex(std::string_view name) override;
    // From /proc: a process other than this one whose executable is this program's file.
    Result<bool> is_program_running() override;
    // RoamingAppData: $APPDATA when set, else $XDG_CONFIG_HOME, else ~/.config.
    std::optional<std::filesystem::path> roaming_app_data() override;
    // LocalAppData: $LOCALAPPDATA when set, else $XDG_DATA_HOME, else ~/.local/share.
    std::optional<std::filesystem::path> local_app_data() override;
    // $TEMP or $TMP when set, else a private per-user folder (mode 0700).
    std::optional<std::filesystem::path> temp_folder() override;

    // Nothing is started: every command is recorded and answered as scripted.
    Result<void> launch_detached(const std::vector<std::string>& argv) override;
    Result<ProcessOutput> run_and_capture(const std::vector<std::string>& argv) override;
    Result<void> open_url(std::string_view url) override;
    Result<void> open_folder(const std::filesystem::path& folder) override;
    Result<void> write_shortcut(const std::filesystem::path& link, const std::filesystem::path& target,
                                const std::filesystem::path& working_directory) override;

    // Scripting: the call fails with the status (WIN32_ERROR(n)) until cleared.
    void fail(ShellCall call, Status status) { failures_.set(call, status); }
    void clear_failure(ShellCall call) { failures_.clear(call); }
    // The process list gives this answer (none: read /proc again).
    void script_program_running(std::optional<bool> running);
    // Scripting: the known folders cannot be determined.
    void set_known_folders_fail(bool fail);
    // Every later launch of this program (argv[0], any case) fails with the text.
    void fail_launch(std::string program, std::string error);
    // Every later run of this program gives this answer (unscripted: exit code 0, no output).
    void script_run(std::string program, Result<ProcessOutput> answer);
    // Opening an address or folder fails with the text (none: succeeds again).
    void set_open_failure(std::optional<std::string> error);
    // The step fails with the text (what Windows would report, such as an HRESULT's message).
    void fail_shortcut_step(ShortcutStep step, std::string error);
    // Save reports success but leaves no file.
    void set_shortcut_save_writes_nothing(bool value);

    // Recorders, in call order.
    [[nodiscard]] std::vector<LaunchedCommand> launched() const;
    [[nodiscard]] std::vector<std::string> opened_urls() const;
    [[nodiscard]] std::vector<std::filesystem::path> opened_folders() const;
    // The record a written shortcut file holds; none when it is missing or not one.
    [[nodiscard]] static std::optional<ShortcutRecord> read_shortcut(const std::filesystem::path& link);

private:
    Result<void> shortcut_step(ShortcutStep step) const;
    Result<void> save_shortcut(const std::filesystem::path& link, const ShortcutRecord& record) const;

    mutable std::mutex mutex_;
    FailureSwitches<ShellCall> failures_;
    std::optional<bool> program_running_;
    bool known_folders_fail_ = false;
    std::map<std::string, std::string> launch_failures_;        // by lower-case program
    std::map<std::string, Result<ProcessOutput>> run_answers_;  // by lower-case program
    std::optional<std::string> open_failure_;
    std::map<ShortcutStep, std::string> shortcut_failures_;
    bool save_writes_nothing_ = false;
    std::vector<LaunchedCommand> launched_;
    std::vector<std::string> opened_urls_;
    std::vector<std::filesystem::path> opened_folders_;
};

// Whether a process listed under `proc_root` (a /proc layout), other than `self_pid`, runs the same
// executable file as `self_pid`. Processes whose executable cannot be read are not counted.
[[nodiscard]] Result<bool> same_executable_running(const std::filesystem::path& proc_root, std::string_view self_pid);

// The Windows shell link writer's path text: "\\?\" dropped from the front, "/" made "\". None when
// the path is not valid UTF-8.
[[nodiscard]] std::optional<std::string> shell_link_path_text(const std::filesystem::path& path);

}  // namespace qm::platform::sim
