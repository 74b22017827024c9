// The GET of an installer, streamed to its file, with redirects followed only to https.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "support/build_settings.h"
#include "support/clock.h"
#include "updater/install.h"
#include "updater/install_steps.h"

namespace qm::updater {

namespace {

using detail::io_error;
using Kind = UpdateError::Kind;

// hop runs from 0 to 10, so the first request plus up to ten redirects are sent.
constexpr int kMaxRedirects = 10;
// Progress is reported at most this often, plus once when the announced length is reached.
constexpr std::chrono::milliseconds kProgressInterval{100};
// An error answer's body is only shown, so only its start is kept.
constexpr std::size_t kErrorBodyLimit = 64 * 1024;

// Every downloader error has the DownloadFailed kind.
UpdateError failed(std::string text) { return UpdateError::make(Kind::DownloadFailed, std::move(text)); }

// "http://127.0.0.1[:port][/...]" and nothing else: no user information, no other host.
bool is_loopback_http(std::string_view url) {
    constexpr std::string_view kPrefix = "http://127.0.0.1";
    if (url.size() < kPrefix.size() || detail::ascii_lower(url.substr(0, kPrefix.size())) != kPrefix) return false;
    std::string_view rest = url.substr(kPrefix.size());
    if (rest.empty() || rest.front() == '/') return true;
    if (rest.front() != ':') return false;
    rest.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
    return digits > 0 && (digits == rest.size() || rest[digits] == '/');
}

// Returns 0, meaning unknown, when the header is absent, empty or not wholly digits; "12ab" gives
// 0. With 0 the length check in finish is skipped.
std::uint64_t announced_length(const http::Response& head) {
    auto value = head.header("Content-Length");
    if (!value || value->empty()) return 0;
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
    return ec == std::errc() && end == value->data() + value->size() ? length : 0;
}

UpdateError no_answer_error(const Error& error) {
    auto failure = http::describe_failure(error);
    switch (failure.kind) {
        case http::FailureKind::Timeout:
            return failed("Download request timed out. Please check your internet connection and try again.");
        case http::FailureKind::Connect:
            return failed("Cannot connect to download server. Please check your internet connection.");
        case http::FailureKind::Request: return failed("Network request failed. Please check your internet connection.");
        case http::FailureKind::Other: break;
    }
    return failed(fmt::format("Network error during download: {}", failure.description));
}

UpdateError status_error(int status, std::string_view body) {
    if (status == 403) return failed("Access denied to update file. Please contact support.");
    if (status == 404) return failed("Update file not found. The update may have been removed or the URL is invalid.");
    if (status == 429) return failed("Too many download requests. Please wait a few minutes and try again.");
    if (status >= 500 && status <= 599)
        return failed("Download server is temporarily unavailable. Please try again later.");
    return failed(fmt::format("Download failed (HTTP {}): {}", http::status_text(status), body));
}

UpdateError body_error(const Error& error) {
    auto failure = http::describe_failure(error);
    if (failure.kind == http::FailureKind::Timeout)
        return failed("Download timed out. The connection may be slow or unstable. Please try again.");
    if (failure.kind == http::FailureKind::Request)
        return failed("Download request failed. Please check your internet connection and try again.");
    return failed(fmt::format("Download interrupted: {}", failure.description));
}

// Owns one file descriptor; it cannot be copied, and the destructor closes the descriptor if it is
// still open.
class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] bool is_open() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    std::optional<UpdateError> create(const std::filesystem::path& path) {
        if (path.has_parent_path()) {
            std::error_code ec;
            // The parent folders are created first. O_TRUNC empties a file left from an earlier
            // try, and 0600 applies only when the file is created.
            std::filesystem::create_directories(path.parent_path(), ec);
            if (ec) return io_error("Failed to create directory", ec.value());
        }
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd_ < 0) return io_error("Failed to create destination file", errno);
        return std::nullopt;
    }
    std::optional<UpdateError> write(std::string_view piece) {
        while (!piece.empty()) {
            ssize_t n = ::write(fd_, piece.data(), piece.size());
            // Interrupted writes are retried, and partial writes loop over the remainder; a zero
            // return is reported as EIO.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return io_error("Failed to write to file", n < 0 ? errno : EIO);
            piece.remove_prefix(static_cast<std::size_t>(n));
        }
        return std::nullopt;
    }
    std::optional<UpdateError> sync_and_close() {
        int synced = ::fsync(fd_);
        // errno is saved before close can change it; close's errno is used only when fsync
        // succeeded. fd_ is cleared either way, so the destructor does not close it again.
        int error_number = errno;
        int closed = ::close(fd_);
        if (closed != 0 && synced == 0) error_number = errno;
        fd_ = -1;
        if (synced != 0 || closed != 0) return io_error("Failed to sync file", error_number);
        return std::nullopt;
    }

private:
    int fd_ = -1;
};

// One answer of the download: a success goes to the file, anything else is kept for the message.
class Receiver {
public:
    Receiver(const std::filesystem::path& path, const DownloadProgress& progress) : path_(path), progress_(progress) {}

    // A non-success status opens no file; its body is kept in error_body_ instead.
    bool on_head(const http::Response& head) {
        status_ = head.status;
        if (!head.is_success()) return true;
        total_ = announced_length(head);
        return open();
    }
    bool on_piece(std::string_view piece) {
        if (status_ < 200 || status_ > 299) {
            // Keeps at most kErrorBodyLimit bytes: with 60 KiB kept, a 10 KiB piece adds only its
            // first 4 KiB.
            error_body_.append(piece.substr(0, kErrorBodyLimit - std::min(kErrorBodyLimit, error_body_.size())));
            return true;
        }
        if (!file_.is_open() && !open()) return false;
        if ((io_error_ = file_.write(piece))) return false;
        written_ += piece.size();
        auto now = clock().mono_now();
        // A total of 0 never equals written_ after the first piece, so with an unknown length only
        // the time limit triggers reports.
        if (progress_ && (now - last_progress_ >= kProgressInterval || written_ == total_)) {
            progress_(written_, total_);
            last_progress_ = now;
        }
        return true;
    }
    // A success whose body was empty never opened its file.
    std::optional<UpdateError> ensure_open() {
        if (!file_.is_open() && !io_error_) open();
        return io_error_;
    }

    // Public so finish and download_installer can read the results after the transfer.
    std::optional<UpdateError> io_error_;
    File file_;
    std::string error_body_;
    std::uint64_t total_ = 0;
    std::uint64_t written_ = 0;

private:
    bool open() {
        io_error_ = file_.create(path_);
        last_progress_ = clock().mono_now();
        return !io_error_;
    }

    // Held by reference, so a Receiver must not outlive the path and callback it was given;
    // download_installer keeps it within one loop pass.
    const std::filesystem::path& path_;
    const DownloadProgress& progress_;
    int status_ = 0;
    MonoTime last_progress_{};
};

// Checks in order: file opened, body errors, length, then sync and close. A body cut short with a
// known length falls to the length check: 600 of 1000 bytes deletes the partial file and reports
// "received 600 bytes, expected 1000 bytes".
UpdateResult<std::filesystem::path> finish(Receiver& receiver, const http::Response& response,
                                           const std::filesystem::path& path) {
    if (auto io = receiver.ensure_open()) return *io;
    // A body cut short of its announced length is caught by the length check below.
    if (response.body_error && !(http::is_cut_short(*response.body_error) && receiver.total_ != 0))
        return body_error(*response.body_error);
    if (receiver.total_ != 0 && receiver.total_ != receiver.written_) {
        receiver.file_.close();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return failed(fmt::format("Download incomplete: received {} bytes, expected {} bytes", receiver.written_,
                                  receiver.total_));
    }
    if (auto io = receiver.file_.sync_and_close()) return *io;
    fmt::print(stderr, "[DOWNLOAD] Download complete: {} bytes\n", receiver.written_);
    return path;
}

}  // namespace

bool is_allowed_download_url(std::string_view url) {
    // substr accepts short strings, so any URL under 8 characters simply fails this test.
    if (detail::ascii_lower(url.substr(0, 8)) == "https://") return true;
    return build_settings().loopback_http_downloads && is_loopback_http(url);
}

std::optional<UpdateError> refuse_download_url(std::string_view url) {
    if (is_allowed_download_url(url)) return std::nullopt;
    return failed("Network error during download: only https download addresses are accepted");
}

UpdateResult<std::filesystem::path> download_installer(const http::Client& client, const std::string& url,
                                                       const std::filesystem::path& path,
                                                       const DownloadProgress& progress) {
    std::string address = url;
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        // Every hop is checked again, so a redirect to plain http is refused.
        if (auto refused = refuse_download_url(address)) return *refused;
        // A fresh Receiver per hop resets the counters and error body, and the file at path is
        // truncated again when reopened.
        Receiver receiver(path, progress);
        auto response = client.download(
            {http::Method::Get, address, {}, std::nullopt},
            [&](const http::Response& head) { return receiver.on_head(head); },
            [&](std::string_view piece) { return receiver.on_piece(piece); }, nullptr);
        // A file error is reported before any transport error that it may have caused.
        if (receiver.io_error_) return *receiver.io_error_;
        if (!response) return no_answer_error(response.error());
        // A 3xx without a redirect address is not followed and falls to status_error below.
        if (response->status >= 300 && response->status <= 399 && response->redirect_url) {
            address = *response->redirect_url;
            continue;
        }
        if (!response->is_success())
            return status_error(response->status, response->body_error ? "" : receiver.error_body_);
        return finish(receiver, *response, path);
    }
    return failed("Network error during download: too many redirects");
}

}  // namespace qm::updater
