#pragma once
// A scriptable HTTP server on 127.0.0.1 with an ephemeral port, for the service fakes.
// It keeps every request's raw head (so header order can be checked), answers each path from a
// queue of scripted replies (then a default), and can hold a request until the test releases it
// or drop the connection without an answer.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/http.h"
#include "support/json.h"

namespace qm::fakes {

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;    // without the query
    std::string raw_head;
    std::vector<http::Header> headers;  // in the order sent
    std::string body;
    std::string rejection;  // why the fake refused it; empty when accepted

    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<http::Header> headers;  // extra answer headers
    bool stall = false;  // held until release_stalls(), then answered as above
    bool drop = false;   // the connection is closed without an answer
    // The status line, the headers and the first half of the body go out, then the connection is
    // closed: the announced length is never reached.
    bool cut_body = false;
    // The length announced instead of the body's own; the whole body goes out, then the
    // connection is closed (a short body when the announced length is larger).
    std::optional<std::size_t> announced_length = std::nullopt;
    // The body goes out with chunked transfer coding: no length is announced.
    bool chunked = false;
    // The body goes out in pieces of this many bytes with a pause after each (0: at once).
    std::size_t drip_piece = 0;
    std::chrono::milliseconds drip_pause{0};

    static Reply json(int status, const Json& body) { return {status, body.dump(), "application/json", {}}; }
    static Reply text(int status, std::string body) { return {status, std::move(body), "text/plain", {}}; }
    static Reply stalled(Reply then) {
        then.stall = true;
        return then;
    }
    static Reply dropped() {
        Reply r;
        r.drop = true;
        return r;
    }
    static Reply cut_off(Reply then) {
        then.cut_body = true;
        return then;
    }
    static Reply without_length(Reply then) {
        then.chunked = true;
        return then;
    }
    static Reply announcing(std::size_t length, Reply then) {
        then.announced_length = length;
        return then;
    }
    static Reply dripping(std::size_t piece, std::chrono::milliseconds pause, Reply then) {
        then.drip_piece = piece;
        then.drip_pause = pause;
        return then;
    }
};

// Returns why a request is refused, or the empty text.
using Check = std::function<std::string(const RecordedRequest&)>;

class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // "http://127.0.0.1:PORT"
    [[nodiscard]] std::string base_url() const;

    // Serves POST (or another method) on a path; requests failing the check get 400 and are recorded.
    void route(const std::string& method, const std::string& path, Check check, Reply default_reply);
    // The next request on the path gets this reply (queued in order).
    void script(const std::string& path, Reply reply);
    void set_default(const std::string& path, Reply reply);

    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    [[nodiscard]] std::vector<RecordedRequest> requests(const std::string& path) const;
    // Every refused request since the start, clear_requests() notwithstanding.
    [[nodiscard]] std::vector<std::string> rejections() const;
    // Forgets the requests recorded so far.
    void clear_requests();
    // Waits until that many requests have arrived (stalled ones included).
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // The same, counting one path only.
    bool wait_for_requests(const std::string& path, std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Waits until that many requests are being held.
    bool wait_for_stalled(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    void release_stalls();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// Splits "Name: value" lines of a raw head (after its request line) into headers.
[[nodiscard]] std::vector<http::Header> parse_head_lines(const std::string& raw_head);

// Checks that a request sends exactly the expected headers in this order, besides the transport
// headers Host, Accept and Content-Length and the User-Agent, which must have the given value.
[[nodiscard]] std::string check_headers(const RecordedRequest& request, const std::vector<http::Header>& expected,
                                        const std::string& user_agent);

}  // namespace qm::fakes
