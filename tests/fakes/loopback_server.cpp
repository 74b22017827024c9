/*
 * Runs an HTTP server on a loopback port that records every request as it arrived on the wire and
 * answers it from per-path routes. A server subclass wraps each connection in a RecordingStream
 * and publishes it through a thread-local pointer, so the handler can recover the raw head with
 * header order and case intact, and can cut or drop the connection. handle looks up the route,
 * runs its check, records the request and any rejection, and answers with the next queued reply or
 * the route's default; stall replies wait on the shared condition variable until release_stalls or
 * shutdown. One mutex guards routes, recordings, rejections and stall counters, and the wait_for_*
 * helpers block on the same condition variable.
 */
#include "fakes/loopback_server.h"

#include <algorithm>
#include <cctype>
#include <deque>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

namespace qm::fakes {

namespace {

// ASCII case-insensitive comparison, since header names are case-insensitive.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A socket stream that keeps every byte it reads, so a handler can see the request as sent.
class RecordingStream final : public httplib::Stream {
public:
    explicit RecordingStream(int sock) : sock_(sock) {}

    // Buffered bytes count as readable; otherwise waits up to five seconds for data.
    bool is_readable() const override {
        if (pos_ < buffer_.size()) return true;
        pollfd p{sock_, POLLIN, 0};
        return ::poll(&p, 1, 5000) > 0;
    }
    bool is_writable() const override {
        pollfd p{sock_, POLLOUT, 0};
        return ::poll(&p, 1, 5000) > 0;
    }
    ssize_t read(char* ptr, size_t size) override {
        // Refills only once the previous chunk is used up; every refill is also appended to raw_,
        // so raw_ holds all bytes read from the connection in order.
        if (pos_ == buffer_.size()) {
            if (!is_readable()) return -1;
            char chunk[4096];
            ssize_t n = ::recv(sock_, chunk, sizeof chunk, 0);
            if (n <= 0) return n;
            buffer_.assign(chunk, static_cast<size_t>(n));
            pos_ = 0;
            raw_.append(chunk, static_cast<size_t>(n));
        }
        size_t n = std::min(size, buffer_.size() - pos_);
        std::copy_n(buffer_.data() + pos_, n, ptr);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        // After drop() writes fail, so nothing more reaches the client.
        if (dropped_) return -1;
        return ::send(sock_, ptr, size, MSG_NOSIGNAL);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { ip = "127.0.0.1", port = 0; }
    void get_local_ip_and_port(std::string& ip, int& port) const override { ip = "127.0.0.1", port = 0; }
    socket_t socket() const override { return sock_; }

    const std::string& raw() const { return raw_; }
    // Shutting down both directions makes the client see the connection end.
    void drop() {
        dropped_ = true;
        ::shutdown(sock_, SHUT_RDWR);
    }

private:
    int sock_;
    std::string buffer_;
    size_t pos_ = 0;
    std::string raw_;
    bool dropped_ = false;
};

// Set only while process_and_close_socket runs on the serving thread, so handle sees the stream of
// its own connection and null elsewhere.
thread_local RecordingStream* current_stream = nullptr;

// The answer's head and part of its body, written by hand: the server library only sends whole
// answers. Without an announced length, the first half of the body goes out.
void send_cut_answer(RecordingStream& stream, const Reply& reply) {
    // Example: a 10-byte body with no announced length is announced as 10 bytes and only 5 are
    // sent; an empty body announces 1 byte and sends none. With an announced length the whole body
    // goes out under that length.
    std::size_t length = reply.announced_length.value_or(std::max<std::size_t>(reply.body.size(), 1));
    std::string head = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n", reply.status,
                                   http::reason_phrase(reply.status), reply.content_type, length);
    for (const auto& h : reply.headers) head += fmt::format("{}: {}\r\n", h.name, h.value);
    std::string_view body = reply.body;
    if (!reply.announced_length) body = body.substr(0, body.size() / 2);
    std::string bytes = head + "\r\n" + std::string(body);
    std::string_view rest = bytes;
    while (!rest.empty()) {
        ssize_t sent = stream.write(rest.data(), rest.size());
        if (sent <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    // Dropping after the write makes the short body final.
    stream.drop();
}

// Streams the body piece by piece, with or without a length.
void set_streamed_content(httplib::Response& res, const Reply& reply) {
    auto body = std::make_shared<std::string>(reply.body);
    // Example: a 10-byte body with a piece of 4 is written at offsets 0, 4 and 8 as 4, 4 and 2
    // bytes; without drip_piece the whole body is a single piece of at least 1.
    std::size_t piece = reply.drip_piece ? reply.drip_piece : std::max<std::size_t>(body->size(), 1);
    auto pause = reply.drip_pause;
    // Only the provider without a length is given a done().
    const bool chunked = reply.chunked;
    auto send_from = [body, piece, pause, chunked](std::size_t offset, httplib::DataSink& sink) {
        std::size_t n = std::min(piece, body->size() - offset);
        // A failed write ends the stream; the pause follows every piece, the last one included.
        if (n > 0 && !sink.write(body->data() + offset, n)) return false;
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
        // In the chunked mode done() marks the end once the last byte is written; with a length
        // the library stops when the offset reaches it.
        if (chunked && offset + n >= body->size()) sink.done();
        return true;
    };
    if (reply.chunked) {
        res.set_chunked_content_provider(reply.content_type, send_from);
    } else {
        res.set_content_provider(body->size(), reply.content_type,
                                 [send_from](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     return send_from(offset, sink);
                                 });
    }
}

class RecordingServer final : public httplib::Server {
private:
    // One request per connection: the close flag is set, the stream is published for the handler,
    // and the socket is shut down and closed here afterwards.
    bool process_and_close_socket(socket_t sock) override {
        RecordingStream stream(sock);
        current_stream = &stream;
        bool closed = true;
        bool ok = process_request(stream, true, closed, [](httplib::Request&) {});
        current_stream = nullptr;
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ok;
    }
};

struct Route {
    std::string method;
    Check check;
    Reply default_reply;
    std::deque<Reply> queue;
};

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& h : headers)
        if (iequals(h.name, name)) return h.value;
    return std::nullopt;
}

// Skips the request line, then reads one header per line until the blank line; a line without a
// colon becomes a name with an empty value, and one leading space is trimmed from values.
std::vector<http::Header> parse_head_lines(const std::string& raw_head) {
    std::vector<http::Header> out;
    size_t start = raw_head.find("\r\n");
    while (start != std::string::npos) {
        start += 2;
        size_t end = raw_head.find("\r\n", start);
        if (end == std::string::npos || end == start) break;
        std::string line = raw_head.substr(start, end - start);
        size_t colon = line.find(':');
        std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.erase(0, 1);
        out.push_back({line.substr(0, colon), value});
        start = end;
    }
    return out;
}

// Host and Accept are ignored, Content-Length must equal the body size and User-Agent must appear
// exactly once with the given text; the remaining headers must match `expected` in count, order,
// name and value, so one extra header against four expected fails with "expected 4 headers, got
// 5".
std::string check_headers(const RecordedRequest& request, const std::vector<http::Header>& expected,
                          const std::string& user_agent) {
    std::vector<http::Header> sent;
    int user_agents = 0;
    for (const auto& h : request.headers) {
        if (iequals(h.name, "Host") || iequals(h.name, "Accept")) continue;
        if (iequals(h.name, "Content-Length")) {
            if (h.value != std::to_string(request.body.size())) return "Content-Length does not match the body";
            continue;
        }
        if (iequals(h.name, "User-Agent")) {
            ++user_agents;
            if (h.value != user_agent) return fmt::format("unexpected User-Agent `{}`", h.value);
            continue;
        }
        sent.push_back(h);
    }
    if (user_agents != 1) return "the User-Agent is missing or repeated";
    // A POST must announce its length even with an empty body.
    if (request.method == "POST" && !request.header("Content-Length")) return "a POST without Content-Length";
    if (sent.size() != expected.size()) return fmt::format("expected {} headers, got {}", expected.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        if (sent[i].name != expected[i].name || sent[i].value != expected[i].value)
            return fmt::format("header {} is `{}: {}`, expected `{}: {}`", i + 1, sent[i].name, sent[i].value,
                               expected[i].name, expected[i].value);
    }
    return {};
}

class LoopbackServer::Impl {
public:
    RecordingServer server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Keyed by path only, so each path has a single route and method.
    std::map<std::string, Route> routes;
    std::vector<RecordedRequest> recorded;
    std::vector<std::string> rejected;
    // Number of handlers currently held in a stall, read by wait_for_stalled.
    std::size_t stalled = 0;
    // Each release_stalls bumps this; a stall waits for a change from the value it saw on entry,
    // so a release frees only the stalls already waiting and a later stall waits for the next
    // release.
    std::uint64_t release_generation = 0;
    bool stopping = false;

    void handle(const httplib::Request& req, httplib::Response& res);
    Reply next_reply(Route& route);
    void hold(std::unique_lock<std::mutex>& lock);
};

Reply LoopbackServer::Impl::next_reply(Route& route) {
    // The scripted queue is used first, in order; once it is empty the default reply answers every
    // further request.
    if (route.queue.empty()) return route.default_reply;
    Reply r = std::move(route.queue.front());
    route.queue.pop_front();
    return r;
}

void LoopbackServer::Impl::hold(std::unique_lock<std::mutex>& lock) {
    ++stalled;
    changed.notify_all();
    std::uint64_t generation = release_generation;
    // Waiting releases the mutex, so other requests and release_stalls can proceed; stopping frees
    // every stall so the destructor can stop the server.
    changed.wait(lock, [&] { return stopping || release_generation != generation; });
    --stalled;
}

void LoopbackServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.target = req.target;
    rec.path = req.path;
    // The raw head is cut at the blank line from the bytes the stream recorded, so headers keep
    // the order and case the client sent.
    const std::string raw = current_stream ? current_stream->raw() : std::string();
    rec.raw_head = raw.substr(0, raw.find("\r\n\r\n") + 4);
    rec.headers = parse_head_lines(rec.raw_head);
    rec.body = req.body;

    std::unique_lock<std::mutex> lock(mutex);
    auto it = routes.find(req.path);
    // An unknown path keeps this 404, while a wrong method or a failed check on a known path
    // answers 400 with the rejection text; a rejected request never consumes a scripted reply.
    Reply reply = Reply::text(404, "no such path");
    if (it == routes.end()) {
        rec.rejection = fmt::format("unknown path {}", req.path);
    } else if (req.method != it->second.method) {
        rec.rejection = fmt::format("unexpected method {}", req.method);
    } else if (it->second.check) {
        rec.rejection = it->second.check(rec);
    }
    if (rec.rejection.empty() && it != routes.end()) reply = next_reply(it->second);
    else if (it != routes.end()) reply = Reply::json(400, Json{{"fake_rejection", rec.rejection}});
    if (!rec.rejection.empty()) rejected.push_back(fmt::format("{} {}: {}", rec.method, rec.target, rec.rejection));
    // Every request is recorded, accepted or not, and waiters are woken.
    recorded.push_back(rec);
    changed.notify_all();

    // The lock is still held here and hold() gives it up only while waiting; after the release the
    // reply goes out as a drop, a cut answer or a normal one, checked in that order.
    if (reply.stall) hold(lock);
    if (reply.drop) {
        if (current_stream) current_stream->drop();
        return;
    }
    // A cut body or an announced length bypasses the library and writes the answer by hand.
    if ((reply.cut_body || reply.announced_length) && current_stream) {
        send_cut_answer(*current_stream, reply);
        return;
    }
    res.status = reply.status;
    for (const auto& h : reply.headers) res.set_header(h.name, h.value);
    // A chunked or dripping reply is streamed; anything else is sent in one piece.
    if (reply.chunked || reply.drip_piece) set_streamed_content(res, reply);
    else res.set_content(reply.body, reply.content_type.c_str());
}

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) {
    // One handler serves every path for the four methods, so unknown paths reach handle() and are
    // recorded rather than answered by the library.
    impl_->server.Post(".*", [this](const httplib::Request& q, httplib::Response& r) { impl_->handle(q, r); });
    impl_->server.Get(".*", [this](const httplib::Request& q, httplib::Response& r) { impl_->handle(q, r); });
    impl_->server.Put(".*", [this](const httplib::Request& q, httplib::Response& r) { impl_->handle(q, r); });
    impl_->server.Delete(".*", [this](const httplib::Request& q, httplib::Response& r) { impl_->handle(q, r); });
    // Binds a free loopback port, then runs the listening loop on its own thread; the constructor
    // waits until it is running so a test can send at once.
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // stopping frees held stalls before stop(), so handler threads can finish and the thread
        // can be joined.
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    impl_->server.stop();
    impl_->thread.join();
}

std::string LoopbackServer::base_url() const { return fmt::format("http://127.0.0.1:{}", impl_->port); }

void LoopbackServer::route(const std::string& method, const std::string& path, Check check, Reply default_reply) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Registering a path again replaces its route and drops any queued replies.
    impl_->routes[path] = Route{method, std::move(check), std::move(default_reply), {}};
}

void LoopbackServer::script(const std::string& path, Reply reply) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // at() throws for a path that has no route.
    impl_->routes.at(path).queue.push_back(std::move(reply));
}

void LoopbackServer::set_default(const std::string& path, Reply reply) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->routes.at(path).default_reply = std::move(reply);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->recorded;
}

std::vector<RecordedRequest> LoopbackServer::requests(const std::string& path) const {
    std::vector<RecordedRequest> out;
    // Filters a copy taken under the lock; the lock is not held while filtering.
    for (auto& r : requests())
        if (r.path == path) out.push_back(std::move(r));
    return out;
}

std::vector<std::string> LoopbackServer::rejections() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->rejected;
}

void LoopbackServer::clear_requests() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Only recordings are cleared; rejections and queued replies stay.
    impl_->recorded.clear();
}

bool LoopbackServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    // Woken by every recorded request; returns false if the count is not reached in time.
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= count; });
}

bool LoopbackServer::wait_for_requests(const std::string& path, std::size_t count,
                                       std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(impl_->recorded.begin(), impl_->recorded.end(),
                                                      [&](const RecordedRequest& r) { return r.path == path; })) >= count;
    });
}

bool LoopbackServer::wait_for_stalled(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->stalled >= count; });
}

void LoopbackServer::release_stalls() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // Frees only the stalls already waiting; see release_generation.
        ++impl_->release_generation;
    }
    impl_->changed.notify_all();
}

}  // namespace qm::fakes
