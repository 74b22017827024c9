/*
 * Creates owner-only folders and files with POSIX calls, handing 0700 or 0600 to mkdir and open so
 * that new entries start private. An entry that already exists is narrowed through fstat and
 * fchmod on the same descriptor. Fd closes each descriptor on every return path, and both
 * write_all and the copy loop retry on EINTR.
 */
#include "support/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "support/hex.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// Reads errno, so it must run straight after the failing call.
Error system_error() { return Error(std::error_code(errno, std::generic_category()).message()); }

// Narrows an open file or folder to `mode` when it grants more.
Result<void> narrow(int fd, mode_t mode) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return system_error();
    // Only bits beyond mode trigger fchmod: a 0640 file has 0040 outside 0600 and is changed,
    // while a 0400 file is left as it is.
    if ((st.st_mode & 07777 & ~mode) != 0 && ::fchmod(fd, mode) != 0) return system_error();
    return {};
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

Result<void> write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        // A write of zero bytes also counts as failure, which keeps the loop from spinning.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return system_error();
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

Result<void> create_private_directories(const fs::path& folder) {
    fs::path built;
    // Components are made one at a time because mkdir creates a single level; EEXIST lets existing
    // parents pass. Only the final folder is narrowed afterwards.
    for (const auto& part : folder.lexically_normal()) {
        if (part.empty()) continue;  // the trailing separator's empty name
        built /= part;
        if (::mkdir(built.c_str(), kFolderMode) != 0 && errno != EEXIST) return system_error();
    }
    // O_DIRECTORY makes a path that exists as a file fail here, even though mkdir's EEXIST let it
    // pass.
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return system_error();
    return narrow(fd.get(), kFolderMode);
}

Result<void> ensure_private_file(const fs::path& file) {
    // O_NOFOLLOW refuses a symbolic link as the last component, so the mode change cannot reach
    // the link's target.
    Fd fd(::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode));
    if (fd.get() < 0) return system_error();
    return narrow(fd.get(), kFileMode);
}

Result<void> copy_private_file(const fs::path& from, const fs::path& to) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return system_error();
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kFileMode));
    if (out.get() < 0) return system_error();
    // Narrowed before any byte is written, since O_TRUNC on an existing file keeps its old mode.
    if (auto narrowed = narrow(out.get(), kFileMode); !narrowed) return narrowed;
    std::vector<char> buffer(64 * 1024);
    Result<void> copied;
    for (;;) {
        ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        // A read error is kept and ends the loop; a zero read is end of file, with copied still
        // holding the last result.
        if (n < 0) copied = system_error();
        if (n <= 0) break;
        copied = write_all(out.get(), buffer.data(), static_cast<std::size_t>(n));
        if (!copied) break;
    }
    secure_zero(buffer.data(), buffer.size());  // the file holds secrets
    return copied;
}

}  // namespace qm
