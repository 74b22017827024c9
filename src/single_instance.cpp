/*
 * Handles the zelto URL scheme, the single-instance mutex and the hand-off file between two
 * starts. register_url_scheme deletes the scheme's key tree under the current user and writes it
 * again with this program's path. check_single_instance takes the named mutex. When another
 * instance is running, a second start writes its sign-in link through write_handoff_file: the link
 * goes to a partial file that is then renamed over the hand-off file. The running instance calls
 * take_deep_link_handoff, which renames the file to a private name, reads it only if read_trusted
 * accepts it, deletes it, and keeps only valid UTF-8.
 */
#include "single_instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "platform/platform.h"
#include "support/clock.h"
#include "support/utf.h"

namespace qm {

namespace {

using platform::RegistryKey;
using platform::RegistryRoot;
using platform::Status;

constexpr std::string_view kSchemeKey = "Software\\Classes\\zelto";
constexpr std::string_view kCommandKey = "Software\\Classes\\zelto\\shell\\open\\command";
constexpr std::string_view kAppName = "Quillmate";
constexpr std::chrono::milliseconds kPauseAfterDelete{100};

// Closes an open registry key on every way out.
class OpenKey {
public:
    OpenKey() = default;
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    // A key of 0 was never opened, so nothing is closed for it.
    ~OpenKey() {
        if (key_) (void)platform::registry().close_key(key_);
    }
    RegistryKey& handle() { return key_; }

private:
    RegistryKey key_ = 0;
};

Error status_error(std::string_view what, Status status) {
    return make_error("{}: {}", what, platform::status_text(status));
}

Result<std::string> program_path_text() {
    auto path = platform::process().executable_path();
    if (!path) return path.error().wrap("Failed to get executable path");
    std::string text = path->string();
    constexpr std::string_view kExtended = "\\\\?\\";
    // The prefix is stripped so that the path written into the command value starts with the plain
    // drive path.
    if (text.starts_with(kExtended)) text.erase(0, kExtended.size());
    return text;
}

Result<void> write_scheme_values(const std::string& program) {
    auto& registry = platform::registry();
    OpenKey scheme;
    // A Status that tests true is a failure, so each step here returns at its first failing call
    // and leaves what was already written.
    if (Status s = registry.create_key(RegistryRoot::CurrentUser, kSchemeKey, scheme.handle()))
        return status_error("Failed to create protocol registry key", s);
    if (Status s = registry.set_string_value(scheme.handle(), "", kAppName))
        return status_error("Failed to set protocol description", s);
    if (Status s = registry.set_string_value(scheme.handle(), "URL Protocol", ""))
        return status_error("Failed to set URL Protocol value", s);
    (void)registry.set_string_value(scheme.handle(), "FriendlyAppName", kAppName);
    OpenKey command;
    if (Status s = registry.create_key(RegistryRoot::CurrentUser, kCommandKey, command.handle()))
        return status_error("Failed to create command registry key", s);
    // The value is the program path in quotes, followed by a quoted %1.
    if (Status s = registry.set_string_value(command.handle(), "", fmt::format("\"{}\" \"%1\"", program)))
        return status_error("Failed to set command", s);
    return ok_result();
}

Error errno_error(std::string_view what) { return Error(std::strerror(errno)).wrap(std::string(what)); }

// Written beside the target and renamed over it, so the running instance never reads half a link.
Result<void> write_handoff_file(const std::filesystem::path& target, std::string_view link) {
    constexpr std::string_view kFailure = "Failed to write deep link file";
    std::filesystem::path partial = target;
    // The process ID in the name keeps two second starts running at once from sharing one partial
    // file.
    partial += fmt::format(".{}.partial", ::getpid());
    int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno_error(kFailure);
    bool written = ::fchmod(fd, 0600) == 0;
    // The loop retries on EINTR and stops at the first error. A write of 0 bytes also counts as a
    // failure, so the loop cannot spin forever.
    for (std::size_t done = 0; written && done < link.size();) {
        ssize_t n = ::write(fd, link.data() + done, link.size() - done);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += static_cast<std::size_t>(n);
    }
    // A failing close also fails the write, because the data may not have reached the file.
    if (::close(fd) != 0) written = false;
    if (written && ::rename(partial.c_str(), target.c_str()) == 0) return ok_result();
    // The error is built from errno before unlink runs, so it reports the step that failed, not
    // the cleanup.
    Error error = errno_error(kFailure);
    ::unlink(partial.c_str());
    return error;
}

void hand_over_link(std::string_view link) {
    auto path = deep_link_handoff_path();
    if (!path) {
        fmt::print(stderr, "Warning: Failed to write deep link to file: {}\n",
                   Error("The temporary folder is not available").wrap("Failed to write deep link file").full());
        return;
    }
    fmt::print(stderr, "Writing deep link to file: {}\n", path->string());
    if (auto written = write_handoff_file(*path, link); !written)
        fmt::print(stderr, "Warning: Failed to write deep link to file: {}\n", written.error().full());
    else
        fmt::print(stderr, "Deep link written successfully to: {}\n", path->string());
}

// Reads until end of file and retries on EINTR. Any other read error drops the text read so far
// and gives none.
std::optional<std::string> read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// The claimed file's text when this user wrote it for this user alone; none otherwise.
std::optional<std::string> read_trusted(const std::filesystem::path& claimed, bool& refused) {
    // O_NOFOLLOW makes a symbolic link fail with ELOOP. O_NONBLOCK keeps the open from hanging on
    // a FIFO, which fstat then rejects as not a regular file.
    int fd = ::open(claimed.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    refused = fd < 0 && errno == ELOOP;  // a symbolic link in its place
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        // Refused unless the file is regular, owned by the current user, and unreadable by group
        // and others. If fstat fails, refused keeps its value from the open and no text is read.
        refused = !S_ISREG(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
        if (!refused) text = read_all(fd);
    }
    ::close(fd);
    return text;
}

}  // namespace

Result<void> register_url_scheme() {
    Status deleted = platform::registry().delete_tree(RegistryRoot::CurrentUser, kSchemeKey);
    // A missing key is not an error, so the first registration on a machine goes through the same
    // path.
    if (deleted != platform::kStatusSuccess && deleted != platform::kStatusFileNotFound)
        return status_error("Failed to delete protocol registry key", deleted);
    clock().sleep_for(kPauseAfterDelete);
    auto program = program_path_text();
    if (!program) return program.error();
    return write_scheme_values(*program);
}

void register_url_scheme_or_warn() {
    if (auto registered = register_url_scheme(); !registered) {
        fmt::print(stderr, "[WARNING] Failed to register deep link protocol: {}\n", registered.error().full());
        fmt::print(stderr, "[WARNING] Sign-in may not work correctly. Please check registry permissions.\n");
    }
}

Result<InstanceCheck> check_single_instance(std::optional<std::string_view> sign_in_link) {
    auto& shell = platform::shell();
    auto created = shell.create_named_mutex(kSingleInstanceMutexName);
    if (!created) return created.error().wrap("Failed to create mutex");
    // A mutex this call created first means this process is the instance.
    if (!created->already_existed) return InstanceCheck{InstanceRole::Instance, std::move(created->handle)};

    // A list that cannot be read counts as nobody running: the name is stale and taken over.
    auto running = shell.is_program_running();
    // The old handle is released in both branches. When nobody is running, a fresh mutex is
    // created in its place and this process becomes the instance.
    created->handle.reset();
    if (!running || !*running) {
        auto fresh = shell.create_named_mutex(kSingleInstanceMutexName);
        if (!fresh) return fresh.error().wrap("Failed to create fresh mutex");
        return InstanceCheck{InstanceRole::Instance, std::move(fresh->handle)};
    }
    if (sign_in_link) hand_over_link(*sign_in_link);
    return InstanceCheck{InstanceRole::AnotherRunning, nullptr};
}

std::optional<std::filesystem::path> deep_link_handoff_path() {
    auto folder = platform::shell().temp_folder();
    if (!folder) return std::nullopt;
    return *folder / kDeepLinkHandoffFileName;
}

std::optional<std::string> take_deep_link_handoff() {
    auto path = deep_link_handoff_path();
    if (!path) return std::nullopt;
    // Claimed by a rename first, so a link written meanwhile is left for the next poll.
    std::filesystem::path claimed = *path;
    claimed += fmt::format(".{}.taken", ::getpid());
    // If the rename fails, for example because no file is waiting, this poll gives none. The
    // process-ID suffix keeps each claim apart.
    if (::rename(path->c_str(), claimed.c_str()) != 0) return std::nullopt;
    bool refused = false;
    auto text = read_trusted(claimed, refused);
    (void)std::remove(claimed.c_str());  // a file, a link or an empty folder
    if (refused) {
        fmt::print(stderr, "Warning: Ignored deep link file {}: not owned by the current user or readable by others\n",
                   path->string());
        return std::nullopt;
    }
    // None is also returned when the read failed.
    if (text && !is_valid_utf8(*text)) return std::nullopt;
    return text;
}

}  // namespace qm
