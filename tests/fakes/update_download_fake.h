#pragma once
// The server installers are downloaded from: one path per file, each answered as scripted (with
// or without a length, cut short, dripping, an error status, a redirect), every request recorded.
// A request that sends a header of its own beyond the User-Agent is refused and recorded as such.

#include <string>
#include <vector>

#include "fakes/loopback_server.h"

namespace qm::fakes {

class UpdateDownloadFake {
public:
    explicit UpdateDownloadFake(std::string user_agent = "Quillmate/1.0.79 Updater");

    // "http://127.0.0.1:PORT/downloads/{name}"
    [[nodiscard]] std::string url(const std::string& name) const;
    // The bytes with their length.
    void serve(const std::string& name, std::string bytes);
    // Any reply: Reply::without_length, Reply::announcing, Reply::dripping, an error status...
    void serve(const std::string& name, Reply reply);
    // A redirect to the address.
    void redirect(const std::string& name, const std::string& location, int status = 302);

    [[nodiscard]] std::vector<RecordedRequest> requests(const std::string& name) const;
    [[nodiscard]] std::vector<RecordedRequest> requests() const { return server_.requests(); }
    [[nodiscard]] std::vector<std::string> rejections() const { return server_.rejections(); }
    [[nodiscard]] LoopbackServer& server() { return server_; }

    // An installer's bytes as the fake sends them.
    [[nodiscard]] static Reply file(std::string bytes);

private:
    std::string user_agent_;
    LoopbackServer server_;
};

}  // namespace qm::fakes
