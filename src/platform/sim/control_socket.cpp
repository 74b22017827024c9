/*
 * Runs a Unix stream socket server for request lines. `listen` checks and clears the path, binds,
 * restricts the file to its owner, starts listening and hands a heap State to an acceptor thread.
 * The acceptor accepts peers of the same user and gives each connection a detached thread, which
 * splits the byte stream into lines, passes each line to the handler and writes the answer back.
 * One eventfd, polled by every thread, wakes them all when the destructor writes to it. The
 * destructor then joins the acceptor and waits on a mutex-guarded counter until every connection
 * thread has finished, before it unlinks the file.
 */
#include "platform/sim/control_socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/control.h"
#include "platform/sim/control_commands.h"

namespace qm::platform::sim {

namespace {

// Pending connections the kernel queues before accept; once they are full, a nonblocking connect
// gets EAGAIN, which socket_in_use still counts as a live listener.
constexpr int kBacklog = 16;
constexpr std::size_t kReadChunk = 4096;
// Pause after accept fails for lack of descriptors or memory, so the loop does not spin while poll
// keeps reporting the pending connection.
constexpr auto kRetryAfterFdShortage = std::chrono::milliseconds(50);

std::string errno_text() { return std::strerror(errno); }

// Builds the address from the native path bytes; sun_path must also hold the terminating NUL, so
// with Linux's 108-byte field a path may have 1 to 107 bytes.
Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.empty() || text.size() >= sizeof(address.sun_path))
        return make_error("the path must have 1 to {} bytes", sizeof(address.sun_path) - 1);
    // Copies size()+1 bytes so the NUL lands in sun_path; the length check above keeps it inside
    // the field.
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// True when a program accepts connections at the path.
bool socket_in_use(const sockaddr_un& address) {
    // Probes by connecting without blocking: success, EAGAIN (backlog full) or EINPROGRESS means a
    // listener exists, while ECONNREFUSED from a stale socket file, any other error, or failing to
    // make the probe socket counts as not in use.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    bool live = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return live;
}

// Clears the way for bind: nothing there, or a socket file nobody listens on any more.
Result<void> clear_path(const std::filesystem::path& path, const sockaddr_un& address) {
    struct stat info {};
    // lstat rather than stat, so a symbolic link is seen as itself and refused below instead of
    // followed.
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return ok_result();
        return Error(errno_text());
    }
    if (S_ISLNK(info.st_mode)) return Error("it is a symbolic link");
    if (!S_ISSOCK(info.st_mode)) return Error("a file that is not a socket is in the way");
    // Only a socket file nobody answers at is removed; a live server keeps its path.
    if (socket_in_use(address)) return Error("another program is listening there");
    if (::unlink(path.c_str()) != 0) return Error(errno_text());
    return ok_result();
}

bool same_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    // SO_PEERCRED gives the peer's credentials from connect time; failing to read them counts as a
    // different user and the connection is closed.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    return peer.uid == ::geteuid();
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL makes a closed peer fail the send with EPIPE instead of raising SIGPIPE in
        // the process.
        ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        // A failed or zero-byte send ends the write, and the caller then drops the connection.
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::string too_long_answer() {
    // Doubled braces are fmt escapes for the literal JSON braces; with the 64 * 1024 limit the
    // answer names 65536 bytes.
    return fmt::format(R"({{"error":"A request line is limited to {} bytes","ok":false}})", kMaxControlLine) + "\n";
}

// The empty line and lines of only spaces, tabs and carriage returns get no answer at all.
bool blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

}  // namespace

struct ControlSocket::State {
    std::filesystem::path path;
    LineHandler handler;
    int listen_fd = -1;
    int stop_fd = -1;  // an eventfd: readable for every poller once stopping
    std::thread acceptor;
    // Connections run on detached threads, each closing its own socket; stopping waits for them.
    std::mutex mutex;
    std::condition_variable connection_ended;
    // Connection threads started and not yet finished; raised before a thread is made, so the
    // destructor cannot see zero while one is about to start.
    std::size_t connections = 0;

    ~State() {
        if (listen_fd >= 0) ::close(listen_fd);
        if (stop_fd >= 0) ::close(stop_fd);
    }

    // Blocks until fd is readable; false once stopping or on an error.
    [[nodiscard]] bool wait_readable(int fd) const {
        while (true) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
            // Waits with no timeout on both descriptors; the stop eventfd is never read, so once
            // written it stays readable for every poller.
            int rc = ::poll(fds, 2, -1);
            if (rc < 0 && errno == EINTR) continue;
            // Stopping wins over pending data: when both descriptors are ready the result is
            // false.
            if (rc < 0 || fds[1].revents != 0) return false;
            if (fds[0].revents != 0) return true;
        }
    }

    void accept_loop();
    void serve(int fd);
    bool answer(int fd, std::string_view line);
};

void ControlSocket::State::accept_loop() {
    while (wait_readable(listen_fd)) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Other accept errors are retried at once.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(kRetryAfterFdShortage);
            continue;
        }
        if (!same_user(fd)) {
            ::close(fd);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++connections;
        }
        try {
            // The thread captures `this`, which stays valid because the destructor waits for the
            // count to reach zero before State is freed.
            std::thread([this, fd] {
                serve(fd);
                ::close(fd);
                std::lock_guard<std::mutex> lock(mutex);
                --connections;
                connection_ended.notify_all();
            }).detach();
        } catch (const std::system_error&) {  // no thread to be had: this client goes unserved
            ::close(fd);
            // No notify is needed here: the destructor waits on the count only after it has joined
            // the acceptor, the one thread that runs this.
            std::lock_guard<std::mutex> lock(mutex);
            --connections;
        }
    }
}

bool ControlSocket::State::answer(int fd, std::string_view line) {
    // Strips one carriage return so CRLF clients send the same request as LF ones.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (blank(line)) return true;
    std::string reply;
    try {
        reply = handler(line);
    } catch (...) {
        return false;  // the handler answers every failure itself; this one leaves no sane answer
    }
    reply += '\n';
    return send_all(fd, reply);
}

void ControlSocket::State::serve(int fd) {
    std::string line;
    bool too_long = false;  // the current line passed the limit: skip it, then say so
    // Reads at most 4096 bytes at a time; one read can hold several lines or part of one.
    char chunk[kReadChunk];
    while (wait_readable(fd)) {
        ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;  // gone, perhaps mid-line: what it sent of that line is dropped
        std::string_view data(chunk, static_cast<std::size_t>(got));
        while (true) {
            std::size_t end = data.find('\n');
            std::string_view part = data.substr(0, end);
            // Example: with 65,000 bytes held, a further 1,000-byte part exceeds 65,536, so the
            // line is dropped and its memory freed; later parts are skipped until the line feed,
            // which gets the error answer instead of a handler call.
            if (!too_long && line.size() + part.size() > kMaxControlLine) {
                too_long = true;
                line.clear();
                line.shrink_to_fit();
            }
            if (!too_long) line.append(part);
            if (end == std::string_view::npos) break;
            data.remove_prefix(end + 1);
            // Each answer is sent before the rest of the data is parsed, so answers on a
            // connection come back in request order.
            bool sent = too_long ? send_all(fd, too_long_answer()) : answer(fd, line);
            if (!sent) return;
            line.clear();
            too_long = false;
        }
    }
}

ControlSocket::ControlSocket(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Writing 1 to the eventfd wakes every poll; the acceptor is joined before the count is awaited,
// so no new connection thread can start during the wait.
ControlSocket::~ControlSocket() {
    std::uint64_t one = 1;
    if (::write(state_->stop_fd, &one, sizeof(one)) < 0) std::perror("control socket stop");
    if (state_->acceptor.joinable()) state_->acceptor.join();
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->connection_ended.wait(lock, [&] { return state_->connections == 0; });
    }
    ::unlink(state_->path.c_str());
}

const std::filesystem::path& ControlSocket::path() const { return state_->path; }

Result<std::unique_ptr<ControlSocket>> ControlSocket::listen(const std::filesystem::path& path, LineHandler handler) {
    auto fail = [&](const std::string& why) {
        return make_error("Cannot open the control socket at '{}': {}", path.string(), why);
    };
    auto address = socket_address(path);
    if (!address) return fail(address.error().message());
    if (auto cleared = clear_path(path, *address); !cleared) return fail(cleared.error().message());

    auto state = std::make_unique<State>();
    state->path = path;
    state->handler = std::move(handler);
    // A blocking socket: the acceptor only calls accept after poll reports it readable.
    state->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (state->listen_fd < 0) return fail(errno_text());
    if (::bind(state->listen_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0)
        return fail(errno_text());
    // Before listen: nobody can connect yet, and then only the owner may.
    if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(state->listen_fd, kBacklog) != 0) {
        // errno is copied before unlink can change it, and the bound file is removed so a failed
        // start leaves no socket file behind.
        std::string why = errno_text();
        ::unlink(path.c_str());
        return fail(why);
    }
    // If this step fails, State's destructor closes the descriptor already opened when the early
    // return drops it.
    state->stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (state->stop_fd < 0) {
        std::string why = errno_text();
        ::unlink(path.c_str());
        return fail(why);
    }
    // The acceptor gets the raw State, which stays at the same address when the unique_ptr moves
    // into the ControlSocket.
    State* raw = state.get();
    state->acceptor = std::thread([raw] { raw->accept_loop(); });
    return std::unique_ptr<ControlSocket>(new ControlSocket(std::move(state)));
}

void start_control_socket_from_environment(SimDesktop& desktop) {
    // An unset or empty variable leaves the run without a socket.
    const char* variable = std::getenv(kControlSocketVariable);
    if (!variable || !*variable) return;
    std::filesystem::path path(variable);
    if (auto address = socket_address(path); address && socket_in_use(*address)) {
        // Most likely a second start of the program on one desktop: it must still get to its
        // single-instance check, so it goes on without a socket of its own.
        fmt::print(stderr, "Warning: Another program serves the control socket at '{}'; this one opens none\n",
                   path.string());
        return;
    }
    auto socket = ControlSocket::listen(path, control_line_handler(desktop));
    if (!socket) {
        fmt::print(stderr, "Error: {}\n", socket.error().message());
        std::fflush(stderr);
        // _Exit ends the process at once without exit handlers or static destructors, so stderr is
        // flushed by hand first.
        std::_Exit(1);
    }
    (void)socket->release();  // serves until the process ends
    // Recorded only once the socket is up.
    set_control_socket_on(true);
}

}  // namespace qm::platform::sim
