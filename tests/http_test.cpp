/*
 * Exercises http::Client against a LoopbackServer fake: each test registers routes and canned
 * Replies, sends through a client from make_client, then checks both the Response and what the
 * server says it received. The cases cover header order and pass-through, the absence of an Expect
 * header, zero-length empty posts, redirects that are not followed, and client failures from
 * timeouts, dropped connections, refused connections, header injection and refusing callbacks.
 * They also cover streaming downloads with progress, and answers whose body breaks off. While a
 * HeadRecorder lives, it holds a process-wide hook that sees each raw request head. The last test
 * pins status_text and the two encoders.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "fakes/loopback_server.h"
#include "support/http.h"

namespace qm {
namespace {

using fakes::LoopbackServer;
using fakes::Reply;

// The user agent given here is the one check_headers is later told to expect. The timeout defaults
// to five seconds, and NoAnswerIsAClientFailure shortens it to one. A failed create is reported
// through EXPECT_TRUE.
http::Client make_client(std::optional<std::chrono::milliseconds> timeout = std::chrono::seconds(5)) {
    auto client = http::Client::create({"Quillmate-test/1", timeout});
    EXPECT_TRUE(client.ok());
    return std::move(client).value();
}

// Collects the request heads the client reports.
struct HeadRecorder {
    // Guards heads, because the callback appends to it under this lock.
    std::mutex mutex;
    std::vector<std::string> heads;
    HeadRecorder() {
        // The hook is global and the callback captures this, so the recorder must outlive every
        // send made while it is registered. Only one recorder should be alive at a time, since the
        // destructor clears the hook whoever set it.
        http::set_request_head_recorder([this](const std::string& head) {
            std::lock_guard<std::mutex> lock(mutex);
            heads.push_back(head);
        });
    }
    // Clearing the hook keeps later tests from calling into a destroyed recorder.
    ~HeadRecorder() { http::set_request_head_recorder(nullptr); }
};

TEST(HttpClient, SendsHeadersInOrderAndReadsTheAnswer) {
    LoopbackServer server;
    Reply reply = Reply::json(201, Json{{"ok", true}});
    reply.headers = {{"X-Answer", "42"}};
    server.route("POST", "/echo", nullptr, reply);
    HeadRecorder recorder;

    // The target already holds the escape %2B, so the server-side check shows that the client
    // sends the query as given, without decoding or re-encoding it.
    http::Request request{http::Method::Post, server.base_url() + "/echo?key=a%2Bb",
                          {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}, {"Origin", "o"}},
                          std::string(R"({"a":1})")};
    auto response = make_client().send(request);
    ASSERT_TRUE(response.ok()) << response.error().full();
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, R"({"ok":true})");
    // Header lookup ignores case: the server sent X-Answer and the test asks for x-answer.
    EXPECT_EQ(response->header("x-answer"), "42");

    auto seen = server.requests("/echo");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/echo?key=a%2Bb");
    EXPECT_EQ(seen[0].body, R"({"a":1})");
    std::vector<http::Header> expected = {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"},
                                          {"Origin", "o"}};
    // An empty string from check_headers counts as a match for the three headers in this order
    // plus the user agent.
    EXPECT_EQ(fakes::check_headers(seen[0], expected, "Quillmate-test/1"), "");
    EXPECT_FALSE(seen[0].header("Expect"));
    // Exactly one head was recorded, so the client made a single attempt.
    ASSERT_EQ(recorder.heads.size(), 1u);
    EXPECT_EQ(recorder.heads[0], seen[0].raw_head);  // the recorded head is exactly what went out
}

TEST(HttpClient, EmptyPostSendsZeroLengthAndNoFormContentType) {
    LoopbackServer server;
    server.route("POST", "/empty", nullptr, Reply::text(204, ""));
    // The body is std::nullopt rather than an empty string, which covers the no-body path of a
    // POST.
    auto response = make_client().send({http::Method::Post, server.base_url() + "/empty", {}, std::nullopt});
    ASSERT_TRUE(response.ok()) << response.error().full();
    EXPECT_EQ(response->status, 204);
    auto seen = server.requests("/empty");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Content-Length"), "0");
    EXPECT_FALSE(seen[0].header("Content-Type"));
}

TEST(HttpClient, LargeBodyGoesWithoutExpectContinue) {
    LoopbackServer server;
    server.route("PUT", "/big", nullptr, Reply::text(200, "stored"));
    // A 200 000-byte upload must arrive whole in a single request and without an Expect header.
    std::string body(200'000, 'x');
    auto response = make_client().send(
        {http::Method::Put, server.base_url() + "/big", {{"Content-Type", "text/plain"}}, body});
    ASSERT_TRUE(response.ok()) << response.error().full();
    auto seen = server.requests("/big");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_EQ(seen[0].body.size(), body.size());
    EXPECT_FALSE(seen[0].header("Expect"));
}

TEST(HttpClient, RedirectIsReturnedNotFollowed) {
    LoopbackServer server;
    Reply moved = Reply::text(302, "");
    moved.headers = {{"Location", "/elsewhere"}};
    server.route("GET", "/start", nullptr, moved);
    // /elsewhere is routed so that following the redirect would succeed and show up in the
    // server's log; that log must stay empty.
    server.route("GET", "/elsewhere", nullptr, Reply::text(200, "followed"));
    auto response = make_client().send({http::Method::Get, server.base_url() + "/start", {}, std::nullopt});
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response->status, 302);
    EXPECT_TRUE(server.requests("/elsewhere").empty());
}

TEST(HttpClient, NoAnswerIsAClientFailure) {
    LoopbackServer server;
    server.route("POST", "/stall", nullptr, Reply::stalled(Reply::text(200, "late")));
    server.route("POST", "/drop", nullptr, Reply::dropped());
    // A one-second timeout makes the stalled route fail quickly instead of after the default five
    // seconds.
    auto client = make_client(std::chrono::milliseconds(1000));

    auto stalled = client.send({http::Method::Post, server.base_url() + "/stall", {}, std::nullopt});
    ASSERT_FALSE(stalled.ok());
    EXPECT_TRUE(http::is_client_failure(stalled.error()));
    // The message must contain this curl error code, and it is printed if it does not.
    EXPECT_NE(stalled.error().message().find("curl error 28"), std::string::npos) << stalled.error().message();
    // Lets the held reply go before the next send.
    server.release_stalls();

    auto dropped = client.send({http::Method::Post, server.base_url() + "/drop", {}, std::nullopt});
    ASSERT_FALSE(dropped.ok());
    // Wrapping the error with context must keep it classified as a client failure.
    EXPECT_TRUE(http::is_client_failure(dropped.error().wrap("Failed to send request")));

    // Port 1 on loopback is used as an address with no listener, which gives a refused connection.
    auto refused = client.send({http::Method::Get, "http://127.0.0.1:1/", {}, std::nullopt});
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(http::is_client_failure(refused.error()));
    // An Error made from text alone is not a client failure, so the classification depends on how
    // the error was produced.
    EXPECT_FALSE(http::is_client_failure(Error("Token validation failed")));
}

TEST(HttpClient, RefusesHeadersThatWouldSplitTheRequest) {
    LoopbackServer server;
    server.route("GET", "/x", nullptr, Reply::text(200, ""));
    // The value contains CR LF, which would end this header and start an injected one. The client
    // must reject it before connecting, so the server logs no request at all.
    auto response = make_client().send(
        {http::Method::Get, server.base_url() + "/x", {{"X-Bad", "a\r\nInjected: yes"}}, std::nullopt});
    ASSERT_FALSE(response.ok());
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, DownloadStreamsWithProgressAndCanBeStopped) {
    LoopbackServer server;
    std::string payload(300'000, 'q');
    server.route("GET", "/file", nullptr, Reply::text(200, payload));
    auto client = make_client();

    std::string received;
    std::uint64_t last_progress = 0;
    std::optional<std::uint64_t> total;
    // The body goes to the sink rather than Response::body. The progress callback gets the bytes
    // received so far and, when known, the total.
    auto done = client.download({http::Method::Get, server.base_url() + "/file", {}, std::nullopt},
                                [&](std::string_view chunk) { received.append(chunk); return true; },
                                [&](std::uint64_t now, std::optional<std::uint64_t> all) {
                                    last_progress = now;
                                    // Keeps the last known total, because a call may report none.
                                    if (all) total = all;
                                });
    ASSERT_TRUE(done.ok()) << done.error().full();
    EXPECT_EQ(done->status, 200);
    EXPECT_TRUE(done->body.empty());
    EXPECT_EQ(received, payload);
    // After the transfer, both the last progress value and the total equal the 300 000 payload
    // bytes.
    EXPECT_EQ(last_progress, payload.size());
    EXPECT_EQ(total, payload.size());

    // A sink that returns false on its first chunk stops the transfer, and this surfaces as a
    // client failure. A null progress callback is accepted.
    auto stopped = client.download({http::Method::Get, server.base_url() + "/file", {}, std::nullopt},
                                   [](std::string_view) { return false; }, nullptr);
    ASSERT_FALSE(stopped.ok());
    EXPECT_TRUE(http::is_client_failure(stopped.error()));
}

TEST(HttpClient, DownloadHandsOverTheHeadFirstAndNamesWhereARedirectPoints) {
    LoopbackServer server;
    Reply moved = Reply::text(302, "moved");
    moved.headers.push_back({"Location", "/elsewhere?x=1"});
    server.route("GET", "/moved", nullptr, moved);
    server.route("GET", "/file", nullptr, Reply::text(200, "body"));
    auto client = make_client();

    std::vector<std::string> events;
    // The head callback gets the status and headers before any body chunk; the shared events list
    // records the order in which the two callbacks run.
    auto head = [&](const http::Response& h) {
        events.push_back(fmt::format("head {} {}", h.status, h.header("Content-Length").value_or("-")));
        return true;
    };
    auto sink = [&](std::string_view piece) {
        events.push_back(fmt::format("body {}", piece));
        return true;
    };
    auto done = client.download({http::Method::Get, server.base_url() + "/file", {}, std::nullopt}, head, sink, nullptr);
    ASSERT_TRUE(done.ok()) << done.error().full();
    // "head 200 4" carries the Content-Length of the four-byte body "body", and it comes before
    // the single body chunk.
    EXPECT_EQ(events, (std::vector<std::string>{"head 200 4", "body body"}));
    EXPECT_FALSE(done->redirect_url);

    auto redirect = client.send({http::Method::Get, server.base_url() + "/moved", {}, std::nullopt});
    ASSERT_TRUE(redirect.ok());
    EXPECT_EQ(redirect->status, 302);
    // The relative Location /elsewhere?x=1 is reported as an absolute URL on the same server.
    EXPECT_EQ(redirect->redirect_url, server.base_url() + "/elsewhere?x=1");
    // Two requests in all, the /file download and /moved; /elsewhere is never fetched.
    EXPECT_EQ(server.requests().size(), 2u) << "the redirect is not followed";

    // A head callback that returns false refuses the answer before its body arrives, and this also
    // counts as a client failure.
    auto refused = client.download({http::Method::Get, server.base_url() + "/file", {}, std::nullopt},
                                   [](const http::Response&) { return false; }, sink, nullptr);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(http::is_client_failure(refused.error()));
}

// An answer whose body breaks off is still an answer: its status counts, its body is unreadable.
TEST(HttpClient, AnAnswerCutShortKeepsItsStatus) {
    LoopbackServer server;
    // The cut_off replies send their status and then break off the body. /whole sends the same 401
    // intact, for contrast.
    server.route("GET", "/ok", nullptr, Reply::cut_off(Reply::json(200, Json{{"data", "0123456789"}})));
    server.route("GET", "/denied", nullptr, Reply::cut_off(Reply::text(401, "token revoked")));
    server.route("GET", "/whole", nullptr, Reply::text(401, "token revoked"));
    auto client = make_client();
    for (auto [path, status] : {std::pair{"/ok", 200}, std::pair{"/denied", 401}}) {
        SCOPED_TRACE(path);
        auto response = client.send({http::Method::Get, server.base_url() + path, {}, std::nullopt});
        ASSERT_TRUE(response.ok()) << response.error().full();
        EXPECT_EQ(response->status, status);
        auto text = response->text();
        // text() fails rather than handing back a partial body.
        ASSERT_FALSE(text.ok());
        EXPECT_TRUE(http::is_client_failure(text.error())) << "a broken transfer, as for no answer";
        // body_or returns the fallback when the body can't be read, so an error message built from
        // it never shows truncated text.
        EXPECT_EQ(response->body_or("Unknown error"), "Unknown error");
    }
    // A download whose body breaks off still succeeds, because the status arrived, but text() on
    // its result fails.
    auto cut_download = client.download({http::Method::Get, server.base_url() + "/ok", {}, std::nullopt},
                                        [](std::string_view) { return true; }, nullptr);
    ASSERT_TRUE(cut_download.ok()) << cut_download.error().full();
    EXPECT_FALSE(cut_download->text().ok());

    auto whole = client.send({http::Method::Get, server.base_url() + "/whole", {}, std::nullopt});
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(*whole->text(), "token revoked");
    EXPECT_EQ(whole->body_or("Unknown error"), "token revoked");
}

TEST(HttpText, StatusTextsAndEncodings) {
    EXPECT_EQ(http::status_text(400), "400 Bad Request");
    EXPECT_EQ(http::status_text(401), "401 Unauthorized");
    EXPECT_EQ(http::status_text(500), "500 Internal Server Error");
    EXPECT_EQ(http::status_text(503), "503 Service Unavailable");
    // An unlisted code still gets a text that keeps the number.
    EXPECT_EQ(http::status_text(599), "599 <unknown status code>");

    // Unreserved characters (letters, digits, - _ . ~) pass through unchanged.
    EXPECT_EQ(http::percent_encode("AIza-x_y.z~"), "AIza-x_y.z~");
    // Every other byte is escaped, and non-ASCII text is escaped as its UTF-8 bytes, so é becomes
    // %C3%A9.
    EXPECT_EQ(http::percent_encode("a b&c=d/é"), "a%20b%26c%3Dd%2F%C3%A9");
    // form_encode joins pairs with & and =, writes a space as +, and escapes a literal + as well
    // as / and =, while * stays as it is.
    EXPECT_EQ(http::form_encode({{"grant_type", "refresh_token"}, {"refresh_token", "a b+c/=*"}}),
              "grant_type=refresh_token&refresh_token=a+b%2Bc%2F%3D*");
}

}  // namespace
}  // namespace qm
