// Status reports sent while an update is installed.
#include "support/build_settings.h"
#include "support/json.h"
#include "updater/client_internal.h"
#include "updater/record_reader.h"
#include "updater/updater.h"

namespace qm::updater {

namespace {

// Shape of the response's optional "data" object; every text may be absent, and recorded reads
// false when its key is missing.
struct UpdateReportData {
    std::optional<std::string> event_id;
    bool recorded = false;
    std::optional<std::string> status;
    std::optional<std::string> message;
};

struct UpdateReportResponse {
    bool success = false;
    std::optional<UpdateReportData> data;
};

const JsonRecord kReportDataRecord{};
// This response rule names the data rule for the "data" key; read_record passes it to
// parse_json_record before the fields are read.
const JsonRecord kReportResponseRecord{{}, {{"data", &kReportDataRecord}}};

UpdateReportData read_report_data(RecordReader& r) {
    UpdateReportData data;
    data.event_id = r.optional_text("eventId");
    data.recorded = r.flag_or_false("recorded");
    data.status = r.optional_text("status");
    data.message = r.optional_text("message");
    return data;
}

// success must be present and boolean, while data may be missing or null, which leaves the
// optional empty.
UpdateReportResponse read_report_response(RecordReader& r) {
    UpdateReportResponse response;
    response.success = r.boolean("success");
    response.data = r.optional_record<UpdateReportData>("data", "struct UpdateReportData", read_report_data);
    return response;
}

// An empty optional writes no key at all, so the body carries no nulls.
template <typename T>
void put_optional(OrderedJson& body, const char* key, const std::optional<T>& value) {
    if (value) body[key] = *value;
}

}  // namespace

// The final return covers values outside the five enumerators, which the switch can't match.
std::string_view report_status_text(UpdateReportStatus status) {
    switch (status) {
        case UpdateReportStatus::Started: return "started";
        case UpdateReportStatus::Downloaded: return "downloaded";
        case UpdateReportStatus::Verified: return "verified";
        case UpdateReportStatus::Installed: return "installed";
        case UpdateReportStatus::Failed: return "failed";
    }
    return "failed";
}

// OrderedJson keeps keys in insertion order, so the body always lists the fields as written here.
// Dumping with the replace handler substitutes invalid UTF-8 in any string instead of throwing.
std::string write_report_body(const UpdateReportRequest& request) {
    OrderedJson body = OrderedJson::object();
    put_optional(body, "hardwareId", request.hardware_id);
    body["fromVersion"] = request.from_version;
    body["toVersion"] = request.to_version;
    body["status"] = std::string(report_status_text(request.status));
    body["platform"] = request.platform;
    body["channel"] = request.channel;
    put_optional(body, "errorCode", request.error_code);
    put_optional(body, "errorMessage", request.error_message);
    put_optional(body, "downloadDurationMs", request.download_duration_ms);
    put_optional(body, "verificationDurationMs", request.verification_duration_ms);
    put_optional(body, "installDurationMs", request.install_duration_ms);
    return body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// from_version, platform and channel come from the running updater; error and duration fields are
// left empty for callers to fill in.
UpdateReportRequest make_report(const Updater& updater, const std::optional<std::string>& hardware_id,
                                const std::string& to_version, UpdateReportStatus status) {
    UpdateReportRequest request;
    request.hardware_id = hardware_id;
    request.from_version = updater.current_version;
    request.to_version = to_version;
    request.status = status;
    request.platform = updater.platform;
    request.channel = updater.channel;
    return request;
}

// There are three outcomes. A transport failure returns a Network error. A non-success status only
// logs a warning and counts as done. A body that doesn't parse returns a JsonError. The caller in
// the install flow drops all of these.
UpdateResult<void> report_update_status(const Updater& updater, const UpdateReportRequest& request) {
    const BuildSettings& settings = build_settings();
    const std::string url = fmt::format("{}/updates/{}/report", update_service_base_url(settings), updater.app_id);
    print_line("[UPDATER] Reporting update status: {} -> {} ({})", request.from_version, request.to_version,
               report_status_text(request.status));
    http::Request post{http::Method::Post,
                       url,
                       {{"Origin", settings.website_base_url},
                        {"Referer", settings.website_base_url + "/"},
                        {"Content-Type", "application/json"}},
                       write_report_body(request)};
    auto response = updater.api_client.send(post);
    if (!response) {
        return UpdateError::make(UpdateError::Kind::Network, "Failed to send update report: " +
                                                                 http::describe_failure(response.error()).description);
    }
    // A rejected report is not treated as an error, so the response body is never parsed in this
    // case.
    if (!response->is_success()) {
        print_line("[WARN] [UPDATER] Failed to report update status: HTTP {} - {}", http::status_text(response->status),
                   response->body_or(""));
        return {};
    }
    auto parsed = read_record<UpdateReportResponse>(response->body_or(""), kReportResponseRecord,
                                                    "struct UpdateReportResponse", read_report_response);
    if (auto* failure = std::get_if<std::string>(&parsed)) {
        print_line("[WARN] [UPDATER] Failed to parse update report response: {}", *failure);
        return UpdateError::make(UpdateError::Kind::JsonError, "Failed to parse update report response: " + *failure);
    }
    return {};
}

}  // namespace qm::updater
