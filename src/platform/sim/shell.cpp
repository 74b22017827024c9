/*
 * Stands in for the Windows shell services on a POSIX host. Known folders come from environment
 * variables with home-relative fallbacks. Launches, runs and openings start nothing: each is
 * recorded under mutex_ and answered from scripted failures and answers keyed by the lower-cased
 * argv[0]. write_shortcut walks the COM steps in order, checks each against a scripted failure,
 * and saves a JSON record that read_shortcut parses back. The named mutex is a real flock in
 * temp_folder(), and is_program_running compares executables under /proc, so both work across
 * processes.
 */
#include "platform/sim/shell.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "support/json.h"
#include "support/utf.h"

namespace qm::platform::sim {

namespace {
// An empty variable counts as unset, so callers fall through to their next source.
std::optional<std::filesystem::path> env_path(const char* name) {
    auto value = process().get_env(name);
    if (!value || value->empty()) return std::nullopt;
    return std::filesystem::path(*value);
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Lower-casing argv[0] lets scripted entries match in any case, so "Notepad.EXE" finds the entry
// scripted for "notepad.exe".
std::string program_key(const std::vector<std::string>& argv) { return argv.empty() ? "" : lower(argv[0]); }

std::optional<std::filesystem::path> home_relative(const char* relative) {
    auto home = env_path("HOME");
    if (!home) return std::nullopt;
    return *home / relative;
}
}  // namespace

// A scripted failure wins over any environment. With only HOME=/home/u set, the result is
// /home/u/.config.
std::optional<std::filesystem::path> SimShell::roaming_app_data() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (known_folders_fail_) return std::nullopt;
    }
    if (auto p = env_path("APPDATA")) return p;
    if (auto p = env_path("XDG_CONFIG_HOME")) return p;
    return home_relative(".config");
}

std::optional<std::filesystem::path> SimShell::local_app_data() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (known_folders_fail_) return std::nullopt;
    }
    if (auto p = env_path("LOCALAPPDATA")) return p;
    if (auto p = env_path("XDG_DATA_HOME")) return p;
    return home_relative(".local/share");
}

// set_known_folders_fail does not affect this. A path from $TEMP or $TMP is returned unchecked;
// only the fallback folder must be owned by this user and closed to group and others.
std::optional<std::filesystem::path> SimShell::temp_folder() {
    if (auto p = env_path("TEMP")) return p;
    if (auto p = env_path("TMP")) return p;
    std::filesystem::path dir;
    if (auto runtime = env_path("XDG_RUNTIME_DIR")) dir = *runtime / "quillmate";
    else dir = std::filesystem::path("/tmp") / ("quillmate-" + std::to_string(::getuid()));
    ::mkdir(dir.c_str(), 0700);
    // mkdir's result is ignored because an existing folder is fine; lstat decides, and since it
    // does not follow links, a symlink in the folder's place fails S_ISDIR. Mode 0755 leaves 055
    // under the 077 mask and is refused.
    struct stat st {};
    // Refuse a folder that another user owns or that others can reach.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
        return std::nullopt;
    return dir;
}

void SimShell::set_known_folders_fail(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    known_folders_fail_ = fail;
}

// The command is recorded before the failure lookup, so a failed launch still appears in
// launched(); an empty argv is rejected unrecorded.
Result<void> SimShell::launch_detached(const std::vector<std::string>& argv) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (argv.empty()) return Error("No program to start");
    launched_.push_back({argv, true});
    auto it = launch_failures_.find(program_key(argv));
    if (it != launch_failures_.end()) return Error(it->second);
    return ok_result();
}

// A scripted launch failure takes precedence over a scripted answer; with neither, a default
// ProcessOutput is returned.
Result<ProcessOutput> SimShell::run_and_capture(const std::vector<std::string>& argv) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (argv.empty()) return Error("No program to start");
    launched_.push_back({argv, false});
    if (auto it = launch_failures_.find(program_key(argv)); it != launch_failures_.end()) return Error(it->second);
    if (auto it = run_answers_.find(program_key(argv)); it != run_answers_.end()) return it->second;
    return ProcessOutput{};
}

Result<void> SimShell::open_url(std::string_view url) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_failure_) return Error(*open_failure_);
    opened_urls_.emplace_back(url);
    return ok_result();
}

Result<void> SimShell::open_folder(const std::filesystem::path& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_failure_) return Error(*open_failure_);
    opened_folders_.push_back(folder);
    return ok_result();
}

// Stored lower-cased to match program_key; a later call for the same program replaces the text.
void SimShell::fail_launch(std::string program, std::string error) {
    std::lock_guard<std::mutex> lock(mutex_);
    launch_failures_[lower(program)] = std::move(error);
}

void SimShell::script_run(std::string program, Result<ProcessOutput> answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    run_answers_.insert_or_assign(lower(program), std::move(answer));
}

void SimShell::set_open_failure(std::optional<std::string> error) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_failure_ = std::move(error);
}

std::vector<LaunchedCommand> SimShell::launched() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return launched_;
}

std::vector<std::string> SimShell::opened_urls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_urls_;
}

std::vector<std::filesystem::path> SimShell::opened_folders() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_folders_;
}

// The shell link writer: the COM steps of the Windows writer, in their order and with their texts,
// ending in a small JSON record where the link would be.

std::optional<std::string> shell_link_path_text(const std::filesystem::path& path) {
    // For example \\?\C:\App/bin becomes C:\App\bin. The prefix is dropped once, and the UTF-8
    // check runs before any change.
    std::string text = path.string();
    if (!is_valid_utf8(text)) return std::nullopt;
    constexpr std::string_view kExtended = "\\\\?\\";
    if (text.starts_with(kExtended)) text.erase(0, kExtended.size());
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// A scripted failure applies to every later call of that step.
Result<void> SimShell::shortcut_step(ShortcutStep step) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = shortcut_failures_.find(step);
    if (it == shortcut_failures_.end()) return ok_result();
    return Error(it->second);
}

// The flag is read under the lock, but the file is written without it. The stream is checked after
// opening and again after close, so a failed write or flush is also reported.
Result<void> SimShell::save_shortcut(const std::filesystem::path& link, const ShortcutRecord& record) const {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (save_writes_nothing_) return ok_result();
    }
    Json json = {{"target", record.target}, {"working_directory", record.working_directory}};
    std::ofstream out(link, std::ios::binary | std::ios::trunc);
    if (!out) return Error(std::strerror(errno));
    out << json.dump();
    out.close();
    if (!out) return Error(std::strerror(errno));
    return ok_result();
}

// The first failing step ends the call with a message naming that step. Each path is checked for
// valid UTF-8 before its step, so bad UTF-8 is reported even when that step is also scripted to
// fail.
Result<void> SimShell::write_shortcut(const std::filesystem::path& link, const std::filesystem::path& target,
                                      const std::filesystem::path& working_directory) {
    // CoInitializeEx .. CoUninitialize brackets every step below; nothing here outlives the call.
    if (auto r = shortcut_step(ShortcutStep::InitializeCom); !r)
        return make_error("Failed to initialize COM: {}", r.error().message());
    if (auto r = shortcut_step(ShortcutStep::CreateShellLink); !r)
        return make_error("Failed to create IShellLink: {}", r.error().message());
    ShortcutRecord record;
    auto target_text = shell_link_path_text(target);
    if (!target_text) return Error("Shortcut path contains invalid UTF-8");
    if (auto r = shortcut_step(ShortcutStep::SetPath); !r)
        return make_error("Failed to set shortcut target path '{}': {}", *target_text, r.error().message());
    record.target = *target_text;
    auto directory_text = shell_link_path_text(working_directory);
    if (!directory_text) return Error("Working directory path contains invalid UTF-8");
    if (auto r = shortcut_step(ShortcutStep::SetWorkingDirectory); !r)
        return make_error("Failed to set shortcut working directory '{}': {}", *directory_text, r.error().message());
    record.working_directory = *directory_text;
    if (auto r = shortcut_step(ShortcutStep::QueryPersistFile); !r)
        return make_error("Failed to query IPersistFile interface: {}", r.error().message());
    auto link_text = shell_link_path_text(link);
    if (!link_text) return Error("Shortcut path contains invalid UTF-8");
    // A failing Save step skips the file write, and both kinds of failure share one message.
    auto saved = shortcut_step(ShortcutStep::Save);
    if (saved) saved = save_shortcut(link, record);
    if (!saved) return make_error("Failed to save shortcut to '{}': {}", *link_text, saved.error().message());
    return ok_result();
}

void SimShell::fail_shortcut_step(ShortcutStep step, std::string error) {
    std::lock_guard<std::mutex> lock(mutex_);
    shortcut_failures_[step] = std::move(error);
}

void SimShell::set_shortcut_save_writes_nothing(bool value) {
    std::lock_guard<std::mutex> lock(mutex_);
    save_writes_nothing_ = value;
}

// Reads the whole file in 4096-byte chunks; a read error ends the loop like end of file. Both keys
// must be strings; other keys are ignored.
std::optional<ShortcutRecord> SimShell::read_shortcut(const std::filesystem::path& link) {
    std::FILE* file = std::fopen(link.c_str(), "rb");
    if (!file) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    auto json = parse_json(text);
    if (!json || !json->is_object()) return std::nullopt;
    auto target = json->find("target");
    auto directory = json->find("working_directory");
    if (target == json->end() || directory == json->end() || !target->is_string() || !directory->is_string())
        return std::nullopt;
    return ShortcutRecord{target->get<std::string>(), directory->get<std::string>()};
}

// The named mutex: the lock lives as long as the open file description, and close-on-exec keeps
// launched children from holding it after this process ends.

namespace {
// Owns the descriptor, and closing it drops the flock held through it; copying is deleted so the
// descriptor is closed once.
class FlockMutex final : public NamedMutex {
public:
    explicit FlockMutex(int fd) : fd_(fd) {}
    FlockMutex(const FlockMutex&) = delete;
    FlockMutex& operator=(const FlockMutex&) = delete;
    ~FlockMutex() override { ::close(fd_); }

private:
    int fd_;
};

// Mutex names may carry a namespace prefix with a backslash; nothing in a name leaves the folder.
std::string lock_file_name(std::string_view name) {
    std::string out;
    // Every byte outside letters, digits, '_', '-' and '.' becomes '_', so no slash survives:
    // "Local\QuillMate" gives "Local_QuillMate.lock".
    for (unsigned char c : name) out += std::isalnum(c) || c == '_' || c == '-' || c == '.' ? static_cast<char>(c) : '_';
    return out + ".lock";
}

// Only all-digit entries name processes, so /proc entries such as "self" are skipped.
bool is_pid(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); });
}
}  // namespace

// A scripted failure comes before any file access. O_NOFOLLOW refuses a symlink at the lock path.
Result<NamedMutexCreation> SimShell::create_named_mutex(std::string_view name) {
    if (auto code = failures_.code(ShellCall::CreateNamedMutex)) return Error(status_text(*code));
    auto folder = temp_folder();
    if (!folder) return Error("The private temporary folder is not available");
    auto path = *folder / lock_file_name(name);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Error(std::strerror(errno));
    // The handle owns the descriptor before flock is tried, so the error return below closes it.
    NamedMutexCreation creation{std::make_unique<FlockMutex>(fd), false};
    int locked;
    // Retried only when a signal interrupts; LOCK_NB makes a held lock fail at once with
    // EWOULDBLOCK instead of waiting.
    do locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        // EWOULDBLOCK means another holder has the lock: the handle is still returned, without the
        // lock, flagged already_existed.
        if (errno != EWOULDBLOCK) return Error(std::strerror(errno));
        creation.already_existed = true;
    }
    return creation;
}

// Order: scripted failure, then scripted answer, then a scan of /proc against this process's own
// pid.
Result<bool> SimShell::is_program_running() {
    if (auto code = failures_.code(ShellCall::ProcessList)) return Error(status_text(*code));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (program_running_) return *program_running_;
    }
    return same_executable_running("/proc", std::to_string(::getpid()));
}

void SimShell::script_program_running(std::optional<bool> running) {
    std::lock_guard<std::mutex> lock(mutex_);
    program_running_ = running;
}

// stat follows each exe link and compares device and inode, so the same file reached by different
// paths matches. Entries whose exe cannot be stat'ed, such as when access is denied or the process
// has exited, are skipped.
Result<bool> same_executable_running(const std::filesystem::path& proc_root, std::string_view self_pid) {
    struct stat self {};
    if (::stat((proc_root / self_pid / "exe").c_str(), &self) != 0)
        return make_error("Cannot read this program's executable: {}", std::strerror(errno));
    std::error_code ec;
    std::filesystem::directory_iterator it(proc_root, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::string pid = it->path().filename().string();
        if (pid == self_pid || !is_pid(pid)) continue;
        struct stat other {};
        if (::stat((it->path() / "exe").c_str(), &other) == 0 && other.st_dev == self.st_dev &&
            other.st_ino == self.st_ino)
            return true;
    }
    // A listing error from the constructor or any increment is reported only when no match was
    // found before it.
    if (ec) return make_error("Cannot list the running processes: {}", ec.message());
    return false;
}

}  // namespace qm::platform::sim
