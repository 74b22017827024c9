#pragma once
// The update service on loopback: GET {base}/updates/quillmate/check and POST {base}/updates/quillmate/report,
// with scripted answers and every request recorded.

#include <optional>
#include <string>
#include <vector>

#include "fakes/loopback_server.h"
#include "support/json.h"

namespace qm::fakes {

inline constexpr const char* kUpdaterUserAgent = "Quillmate/1.0.79 Updater";

class UpdateServiceFake {
public:
    static constexpr const char* kCheckPath = "/api/v1/updates/quillmate/check";
    static constexpr const char* kReportPath = "/api/v1/updates/quillmate/report";

    // Reports must name `website_base` as their Origin (and it plus "/" as their Referer).
    explicit UpdateServiceFake(std::string website_base);

    // The update service's base address to configure ("http://127.0.0.1:PORT/api/v1").
    [[nodiscard]] std::string base_url() const { return server_.base_url() + "/api/v1"; }
    LoopbackServer& server() { return server_; }

    void script_check(Reply reply) { server_.script(kCheckPath, std::move(reply)); }
    void set_check_default(Reply reply) { server_.set_default(kCheckPath, std::move(reply)); }
    void script_report(Reply reply) { server_.script(kReportPath, std::move(reply)); }
    [[nodiscard]] std::vector<RecordedRequest> checks() const { return server_.requests(kCheckPath); }
    [[nodiscard]] std::vector<RecordedRequest> reports() const { return server_.requests(kReportPath); }
    [[nodiscard]] std::vector<std::string> rejections() const { return server_.rejections(); }

private:
    std::string website_base_;
    LoopbackServer server_;
};

// A release as the service sends it, with every key filled; change members as a case needs.
[[nodiscard]] Json release_json(const std::string& version);
// The `data` of a check answer with every flag false, `nextCheckInHours` 24 and no release.
[[nodiscard]] Json check_data_json();
// A success answer around `data`.
[[nodiscard]] Reply check_answer(const Json& data);
// An error body of the service; absent members left out.
[[nodiscard]] Reply api_error(int status, std::optional<std::string> error, std::optional<std::string> message,
                              std::optional<std::string> code);
// A report's acknowledgement.
[[nodiscard]] Reply report_recorded();

}  // namespace qm::fakes
