/*
 * Serves files from a LoopbackServer under "/downloads/{name}". Each serve routes GET on that path
 * with a check that refuses any header beyond the transport ones and the configured User-Agent,
 * and answers with the given Reply.
 */
#include "fakes/update_download_fake.h"

namespace qm::fakes {

namespace {
std::string path_of(const std::string& name) { return "/downloads/" + name; }
}  // namespace

UpdateDownloadFake::UpdateDownloadFake(std::string user_agent) : user_agent_(std::move(user_agent)) {}

std::string UpdateDownloadFake::url(const std::string& name) const { return server_.base_url() + path_of(name); }

Reply UpdateDownloadFake::file(std::string bytes) { return {200, std::move(bytes), "application/octet-stream", {}}; }

void UpdateDownloadFake::serve(const std::string& name, std::string bytes) { serve(name, file(std::move(bytes))); }

void UpdateDownloadFake::serve(const std::string& name, Reply reply) {
    // The check captures a copy of the agent rather than `this`; the empty expected list means the
    // request may send no header of its own.
    const std::string agent = user_agent_;
    server_.route("GET", path_of(name),
                  [agent](const RecordedRequest& request) { return check_headers(request, {}, agent); },
                  std::move(reply));
}

void UpdateDownloadFake::redirect(const std::string& name, const std::string& location, int status) {
    // The redirect goes through serve, so its request is checked like any download.
    Reply reply = Reply::text(status, "moved");
    reply.headers.push_back({"Location", location});
    serve(name, std::move(reply));
}

std::vector<RecordedRequest> UpdateDownloadFake::requests(const std::string& name) const {
    return server_.requests(path_of(name));
}

}  // namespace qm::fakes
