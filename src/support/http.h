#pragma once
// A small HTTP client over libcurl: one request in, status, headers and body out.
// It follows no redirects and never turns certificate checks off.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.h"

namespace qm::http {

enum class Method { Get, Post, Put, Patch, Delete };

struct Header {
    std::string name;
    std::string value;
    bool operator==(const Header&) const = default;
};

struct Request {
    Method method = Method::Get;
    std::string url;
    std::vector<Header> headers;      // sent in this order
    std::optional<std::string> body;  // JSON or form text; a POST without one sends an empty body
};

struct Response {
    int status = 0;
    std::vector<Header> headers;
    std::string body;
    // Set when the transfer broke off after the status line: the status and the headers hold,
    // the body is cut short (and empty for a download).
    std::optional<Error> body_error;
    // Where a redirect answer points, made absolute (the client itself follows none).
    std::optional<std::string> redirect_url;

    // The whole body, or the failure that cut it short.
    [[nodiscard]] Result<std::string_view> text() const;
    // The whole body, or the fallback when it cannot be read.
    [[nodiscard]] std::string_view body_or(std::string_view fallback) const;

    [[nodiscard]] bool is_success() const { return status >= 200 && status <= 299; }
    // The first header of that name, compared without regard to case.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct ClientOptions {
    std::string user_agent;
    // Bounds a whole request, from connecting until the body has been read; none when absent.
    std::optional<std::chrono::milliseconds> timeout;
};

// Receives a download's body piece by piece; false stops the transfer.
using ChunkSink = std::function<bool(std::string_view chunk)>;
// Bytes received so far and the announced size, when known.
using ProgressFn = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;
// Receives the final status and headers once, before any piece of the body; false stops the transfer.
using HeadSink = std::function<bool(const Response& head)>;

class Client {
public:
    // Fails when libcurl cannot be initialised.
    [[nodiscard]] static Result<Client> create(ClientOptions options);

    // Any status is an answer, also one whose body then broke off (see Response::body_error); an
    // error means no status arrived (connection, TLS, time-out, transfer).
    [[nodiscard]] Result<Response> send(const Request& request) const;
    // As send, but hands the body to the sink instead of keeping it.
    [[nodiscard]] Result<Response> download(const Request& request, const ChunkSink& sink,
                                            const ProgressFn& progress) const;
    // As download, with the answer's head handed over first, so the receiver can choose where the
    // body goes.
    [[nodiscard]] Result<Response> download(const Request& request, const HeadSink& head, const ChunkSink& sink,
                                            const ProgressFn& progress) const;

    [[nodiscard]] const ClientOptions& options() const { return options_; }

private:
    explicit Client(ClientOptions options) : options_(std::move(options)) {}
    ClientOptions options_;
};

// The standard reason phrase ("Bad Request"); empty for a code outside the table.
[[nodiscard]] std::string_view reason_phrase(int status);
// "400 Bad Request"; "599 <unknown status code>" outside the table.
[[nodiscard]] std::string status_text(int status);

// Percent-encodes everything but the unreserved characters A-Z a-z 0-9 - . _ ~.
[[nodiscard]] std::string percent_encode(std::string_view text);
// application/x-www-form-urlencoded, pairs in the given order.
[[nodiscard]] std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

// True when the error, or any failure beneath it, is this client's own (no answer was obtained).
[[nodiscard]] bool is_client_failure(const Error& error);

// Why a request of this client got no answer.
enum class FailureKind { Timeout, Connect, Request, Other };
struct FailureInfo {
    FailureKind kind = FailureKind::Other;
    std::string description;  // the client's own text, without its prefix
};
// Read from the client's failure (the outermost of its texts in the chain); Other for any other error.
[[nodiscard]] FailureInfo describe_failure(const Error& error);
// The connection closed before the announced length of the body was reached.
[[nodiscard]] bool is_cut_short(const Error& error);

// Tests only: receives the exact head (request line and header lines) of every request sent.
void set_request_head_recorder(std::function<void(const std::string& head)> recorder);

}  // namespace qm::http
