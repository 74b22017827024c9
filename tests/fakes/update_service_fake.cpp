/*
 * Fakes the update service's check and report endpoints on a LoopbackServer. The constructor
 * routes GET on the check path with a check of the query, body and headers. It routes POST on the
 * report path with a check of the browser-style headers and a JSON body, and each route answers
 * with success by default. The free functions build the service's JSON bodies and replies for
 * tests to script.
 */
#include "fakes/update_service_fake.h"

#include <algorithm>

namespace qm::fakes {

namespace {

// Accepts only unreserved URL characters and '%', without looking at what follows a '%'; empty
// text passes because all_of over nothing is true.
bool is_encoded_value(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
    });
}

std::string check_request_refusal(const RecordedRequest& request) {
    // The query must begin with these three parameters in exactly this order and spelling.
    const std::string query_start = "platform=windows&currentVersion=1.0.79&channel=stable";
    auto query_at = request.target.find('?');
    if (query_at == std::string::npos) return "no query";
    std::string query = request.target.substr(query_at + 1);
    if (!query.starts_with(query_start)) return fmt::format("query `{}`", query);
    std::string rest = query.substr(query_start.size());
    // Twelve is the length of "&hardwareId="; anything after the fixed parameters must be that one
    // parameter with an encoded value, and an empty value passes.
    if (!rest.empty() && (!rest.starts_with("&hardwareId=") || !is_encoded_value(rest.substr(12))))
        return fmt::format("query `{}` ends with something other than an encoded hardwareId", query);
    // Checks carry no body; the header check runs last, so a query or body fault is reported
    // first.
    if (!request.body.empty()) return "a check with a body";
    return check_headers(request, {}, kUpdaterUserAgent);
}

std::string report_request_refusal(const RecordedRequest& request, const std::string& website_base) {
    // Reports must send Origin, Referer and Content-Type in that order, besides the transport
    // headers and the updater User-Agent.
    auto why = check_headers(
        request, {{"Origin", website_base}, {"Referer", website_base + "/"}, {"Content-Type", "application/json"}},
        kUpdaterUserAgent);
    if (!why.empty()) return why;
    auto body = parse_json_strict(request.body);
    if (!body || !body->is_object()) return "the body is no JSON object";
    // Each of the five members must be a JSON string; members beyond these are allowed.
    for (const char* member : {"fromVersion", "toVersion", "status", "platform", "channel"})
        if (!body->contains(member) || !(*body)[member].is_string()) return fmt::format("no text `{}`", member);
    return {};
}

}  // namespace

UpdateServiceFake::UpdateServiceFake(std::string website_base) : website_base_(std::move(website_base)) {
    // By default a check answers that no update is available.
    server_.route("GET", kCheckPath, check_request_refusal, check_answer(check_data_json()));
    // The report check captures a copy of the base rather than `this`.
    const std::string origin = website_base_;
    server_.route(
        "POST", kReportPath, [origin](const RecordedRequest& r) { return report_request_refusal(r, origin); },
        report_recorded());
}

// Every key the service sends is present, with nulls for the absent GPG signature and advisory;
// the checksum and thumbprint are runs of one character, 64 and 40 long.
Json release_json(const std::string& version) {
    return Json{{"version", version},
                {"downloadUrl", fmt::format("https://downloads.example/Quillmate-{}-setup.exe", version)},
                {"sha256Checksum", std::string(64, 'a')},
                {"signatureType", "authenticode"},
                {"certificateThumbprint", std::string(40, 'b')},
                {"gpgSignatureUrl", nullptr},
                {"fileSize", 1048576},
                {"releaseDate", "2026-03-01T12:00:00Z"},
                {"changelog", "Fixes and improvements"},
                {"isCritical", false},
                {"securityAdvisory", nullptr},
                {"releaseNotes", Json{{"features", Json::array({"Faster start"})}, {"bugfixes", Json::array()}}}};
}

Json check_data_json() {
    return Json{{"updateAvailable", false}, {"forceUpdate", false},       {"forceRollback", false},
                {"currentVersionBlocked", false}, {"maintenanceMode", false}, {"nextCheckInHours", 24},
                {"currentVersion", "1.0.79"},     {"latestVersion", "1.0.79"}};
}

Reply check_answer(const Json& data) {
    return Reply::json(200, Json{{"success", true}, {"data", data}, {"requestId", "req-1"}});
}

Reply api_error(int status, std::optional<std::string> error, std::optional<std::string> message,
                std::optional<std::string> code) {
    // `success` is always false, and each optional member is written only when given, so
    // api_error(500, {}, {}, {}) yields {"success":false}.
    Json body{{"success", false}};
    if (error) body["error"] = *error;
    if (message) body["message"] = *message;
    if (code) body["code"] = *code;
    return Reply::json(status, body);
}

Reply report_recorded() {
    return Reply::json(200, Json{{"success", true}, {"data", {{"eventId", "ev-1"}, {"recorded", true}}}});
}

}  // namespace qm::fakes
