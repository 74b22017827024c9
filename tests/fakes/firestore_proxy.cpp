/*
 * Listens on a system-chosen loopback port and serves each connection on its own thread: a worker
 * reads one request with its own HTTP parsing, records "METHOD target", takes the next scripted
 * fault and either answers it itself or forwards the request upstream through an HTTP client. The
 * fault queue, request log, worker list and the released and stopping flags all sit under one
 * mutex. Stalled workers wait on a condition variable until release_stalls or the destructor sets
 * the released flag; the destructor then unblocks accept and joins the acceptor and every worker.
 */
#include "fakes/firestore_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include <sstream>

#include <fmt/format.h>
#include <httplib.h>

#include "support/http.h"

namespace qm::fakes {

namespace {

struct ParsedRequest {
    std::string method;
    std::string target;
    httplib::Headers headers;
    std::string body;
};

// Reads until the blank line ending the head, then until the body reaches Content-Length; bytes
// read past the head count toward the body. A socket that closes or fails first returns false and
// the request is dropped unanswered.
bool read_request(int sock, ParsedRequest& out) {
    std::string data;
    char buf[4096];
    std::size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(sock, buf, sizeof buf, 0);
        if (n <= 0) return false;
        data.append(buf, static_cast<std::size_t>(n));
    }
    std::istringstream head(data.substr(0, head_end));
    std::string line;
    std::getline(head, line);
    std::istringstream request_line(line);
    request_line >> out.method >> out.target;
    std::size_t length = 0;
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon), value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // Host and Content-Length are not kept, leaving the forwarding client to supply its own;
        // header names keep their case and leading spaces are trimmed from values.
        if (::strcasecmp(name.c_str(), "Content-Length") == 0) length = std::stoul(value);
        else if (::strcasecmp(name.c_str(), "Host") != 0) out.headers.emplace(name, value);
    }
    out.body = data.substr(head_end + 4);
    while (out.body.size() < length) {
        ssize_t n = ::recv(sock, buf, sizeof buf, 0);
        if (n <= 0) return false;
        out.body.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// Loops because send may write only part of the data; MSG_NOSIGNAL keeps a vanished peer from
// raising SIGPIPE, and any error just stops writing.
void write_all(int sock, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(sock, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Every answer says Connection: close, since each connection carries a single request.
std::string answer_head(int status, std::size_t length) {
    return fmt::format("HTTP/1.1 {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
                       http::status_text(status), length);
}

}  // namespace

FirestoreProxy::FirestoreProxy(std::string upstream) : upstream_(std::move(upstream)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The zeroed port lets the system choose a free one, which getsockname then reads back.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 64) != 0)
        throw std::runtime_error("the proxy cannot listen");
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The acceptor starts last, once port_ is known.
    acceptor_ = std::thread([this] { accept_loop(); });
}

FirestoreProxy::~FirestoreProxy() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // released_ is set too so that workers held in a stall wake and finish before they are
        // joined.
        stopping_ = true;
        released_ = true;
    }
    // Wakes held workers; shutting the listener next makes the blocked accept fail, which ends
    // accept_loop before it is joined.
    released_cv_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    // Workers are joined only after the acceptor has stopped, so the list no longer grows.
    for (auto& t : workers_) t.join();
}

std::string FirestoreProxy::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void FirestoreProxy::script(ProxyFault fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back(std::move(fault));
}

void FirestoreProxy::release_stalls() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
    }
    released_cv_.notify_all();
}

std::vector<std::string> FirestoreProxy::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void FirestoreProxy::accept_loop() {
    for (;;) {
        // The lock is taken after accept returns, so stopping_ and the worker list are read
        // consistently with the destructor.
        int sock = ::accept(listener_, nullptr, nullptr);
        std::lock_guard<std::mutex> lock(mutex_);
        if (sock < 0 || stopping_) {
            if (sock >= 0) ::close(sock);
            return;
        }
        workers_.emplace_back([this, sock] {
            serve(sock);
            ::close(sock);
        });
    }
}

ProxyFault FirestoreProxy::next_fault() {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty queue yields a default fault, which forwards.
    if (faults_.empty()) return {};
    ProxyFault f = std::move(faults_.front());
    faults_.pop_front();
    return f;
}

void FirestoreProxy::hold() {
    std::unique_lock<std::mutex> lock(mutex_);
    released_cv_.wait(lock, [this] { return released_; });
}

void FirestoreProxy::serve(int sock) {
    ParsedRequest request;
    if (!read_request(sock, request)) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request.method + " " + request.target);
    }
    // The start of a document list, used as a body that stops short of its announced length.
    const std::string partial = R"({"documents":[)";
    using K = ProxyFault::Kind;
    ProxyFault fault = next_fault();
    switch (fault.kind) {
        case K::Status: write_all(sock, answer_head(fault.status, fault.body.size()) + fault.body); return;
        case K::StallBeforeHeaders: hold(); return;
        case K::Drop: return;
        case K::StallInBody:
        case K::DropInBody:
            // The head announces 100 bytes more than are sent, so the client sees a truncated
            // body; for DropInBody the return closes the connection at once.
            write_all(sock, answer_head(200, partial.size() + 100) + partial);
            if (fault.kind == K::StallInBody) hold();
            return;
        case K::Forward: break;
    }
    httplib::Client upstream("http://" + upstream_);
    auto answer = upstream.send([&] {
        httplib::Request r;
        r.method = request.method;
        r.path = request.target;
        r.headers = request.headers;
        r.body = request.body;
        return r;
    }());
    // An upstream failure closes the connection without any answer.
    if (!answer) return;
    write_all(sock, answer_head(answer->status, answer->body.size()) + answer->body);
}

}  // namespace qm::fakes
