#pragma once
// A client of the program's control socket: one JSON request line out, its answer line back, each
// within a deadline. For tests in-process and of the real program alike.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

namespace qm::testing {

class ControlClient {
public:
    using Json = nlohmann::json;
    static constexpr std::chrono::milliseconds kDeadline{20'000};

    ControlClient() = default;
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;
    ~ControlClient() { close(); }

    // Connects, trying again until the deadline while the socket is not there yet (a program that
    // is still starting). False when it never accepted.
    [[nodiscard]] bool connect(const std::filesystem::path& path, std::chrono::milliseconds deadline = kDeadline) {
        close();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.native().size() >= sizeof(address.sun_path)) return false;
        std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
        auto give_up = std::chrono::steady_clock::now() + deadline;
        while (true) {
            fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd_ < 0) return false;
            if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return true;
            close();
            if (std::chrono::steady_clock::now() > give_up) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Sends one request and gives its answer. Throws when the connection ends or the deadline
    // passes first, or when the answer is not JSON.
    Json request(const Json& request, std::chrono::milliseconds deadline = kDeadline) {
        send_raw(request.dump() + "\n");
        auto line = read_line(deadline);
        if (!line) throw std::runtime_error("no answer to " + request.dump());
        return Json::parse(*line);
    }

    // The protocol's raw bytes, for tests of the protocol itself.
    void send_raw(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) throw std::runtime_error("the control socket refused the request");
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    // The next answer line without its line feed; none when the connection ends or the deadline passes.
    std::optional<std::string> read_line(std::chrono::milliseconds deadline = kDeadline) {
        auto give_up = std::chrono::steady_clock::now() + deadline;
        while (true) {
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd fd{fd_, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            ssize_t got = ::recv(fd_, chunk, sizeof(chunk), 0);
            if (got <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        buffer_.clear();
    }

private:
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace qm::testing
