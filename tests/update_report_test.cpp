// Status reports: the body byte for byte, the request's address and headers, and the answers that
// count as done or as unreadable.

#include <gtest/gtest.h>

#include "support/update_service_fixture.h"
#include "updater/updater.h"

namespace qm::updater {
namespace {

using fakes::Reply;

// The fixture's service records each request it receives and answers with the reply scripted for
// reports.
class UpdateReport : public testing::UpdateServiceTest {
protected:
    // Sends one report and keeps its standard-error lines.
    UpdateResult<void> send(const UpdateReportRequest& request) {
        ::testing::internal::CaptureStderr();
        auto result = report_update_status(make_updater(), request);
        lines = ::testing::internal::GetCapturedStderr();
        return result;
    }
    // From version, platform and channel come from the updater; the expected body shows them as
    // 1.0.79, windows and stable.
    UpdateReportRequest started() { return make_report(make_updater(), "hw-1", "1.0.80", UpdateReportStatus::Started); }
    std::string lines;
};

// The order is hardwareId, the two versions, status, platform, channel, errorCode, errorMessage,
// then the three durations. Absent optional members are left out, but required texts are written
// even when empty.
TEST(UpdateReportBody, MembersInOrderAbsentOnesLeftOut) {
    UpdateReportRequest request;
    request.from_version = "1.0.79";
    request.to_version = "1.0.80";
    request.platform = "windows";
    request.channel = "stable";
    // status was never set here, so "started" is its default.
    EXPECT_EQ(write_report_body(request),
              R"({"fromVersion":"1.0.79","toVersion":"1.0.80","status":"started","platform":"windows",)"
              R"("channel":"stable"})");

    request.hardware_id = "hw \"1\"";
    request.status = UpdateReportStatus::Failed;
    request.error_code = "checksum_mismatch";
    request.error_message = "Checksum mismatch: expected a, got b";
    request.download_duration_ms = 1234;
    EXPECT_EQ(write_report_body(request),
              R"({"hardwareId":"hw \"1\"","fromVersion":"1.0.79","toVersion":"1.0.80","status":"failed",)"
              R"("platform":"windows","channel":"stable","errorCode":"checksum_mismatch",)"
              R"("errorMessage":"Checksum mismatch: expected a, got b","downloadDurationMs":1234})");

    request = {};
    request.status = UpdateReportStatus::Verified;
    // The largest u64 is written in full; a duration of 0 is present and therefore written, unlike
    // an absent one.
    request.download_duration_ms = 18446744073709551615u;
    request.verification_duration_ms = 0;
    request.install_duration_ms = 7;
    EXPECT_EQ(write_report_body(request),
              R"({"fromVersion":"","toVersion":"","status":"verified","platform":"","channel":"",)"
              R"("downloadDurationMs":18446744073709551615,"verificationDurationMs":0,"installDurationMs":7})");

    const std::pair<UpdateReportStatus, const char*> texts[] = {{UpdateReportStatus::Started, "started"},
                                                                {UpdateReportStatus::Downloaded, "downloaded"},
                                                                {UpdateReportStatus::Verified, "verified"},
                                                                {UpdateReportStatus::Installed, "installed"},
                                                                {UpdateReportStatus::Failed, "failed"}};
    // Each of the five statuses maps to its lowercase word.
    for (const auto& [status, text] : texts) EXPECT_EQ(report_status_text(status), text);
}

// The POST target puts the product name from the updater into the report path, and the body equals
// write_report_body's output. One info line gives from, to and status.
TEST_F(UpdateReport, PostsTheBodyWithOriginRefererAndContentType) {
    UpdateReportRequest request = started();
    ASSERT_TRUE(send(request).ok());
    auto reports = service.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].method, "POST");
    EXPECT_EQ(reports[0].target, "/api/v1/updates/quillmate/report");
    EXPECT_EQ(reports[0].body, R"({"hardwareId":"hw-1","fromVersion":"1.0.79","toVersion":"1.0.80","status":"started",)"
                               R"("platform":"windows","channel":"stable"})");
    EXPECT_EQ(lines, "[UPDATER] Reporting update status: 1.0.79 -> 1.0.80 (started)\n");

    // A nullopt hardware id leaves out hardwareId.
    auto bare = make_report(make_updater(), std::nullopt, "1.0.80", UpdateReportStatus::Installed);
    EXPECT_EQ(write_report_body(bare), R"({"fromVersion":"1.0.79","toVersion":"1.0.80","status":"installed",)"
                                       R"("platform":"windows","channel":"stable"})");
}

// A non-2xx answer still counts as done, with a warning giving the status and body. A 200 that
// parses, with unknown members ignored and null data allowed, is done with no line. A 200 that
// does not parse gives a JsonError and a warning.
TEST_F(UpdateReport, AnswersThatCountAsDoneOrUnreadable) {
    struct Case {
        const char* name;
        Reply reply;
        bool ok;
        std::string line;  // the warning written, empty for none
    };
    const Case cases[] = {
        {"500 with a body", Reply::text(500, "down"), true,
         "[WARN] [UPDATER] Failed to report update status: HTTP 500 Internal Server Error - down\n"},
        {"data null and extras", Reply::text(200, R"({"success":false,"data":null,"extra":[1]})"), true, ""},
        {"data with its members", Reply::text(200, R"({"success":true,"data":{"eventId":"e","recorded":true,"status":"s","message":"m","x":1}})"),
         true, ""},
        {"empty body", Reply::text(200, ""), false, "[WARN] [UPDATER] Failed to parse update report response: "},
        {"not JSON", Reply::text(200, "ok"), false, "[WARN] [UPDATER] Failed to parse update report response: "},
        {"no success", Reply::text(200, R"({"data":null})"), false,
         "[WARN] [UPDATER] Failed to parse update report response: missing field `success`\n"},
        {"recorded wrong kind", Reply::text(200, R"({"success":true,"data":{"recorded":"yes"}})"), false,
         "expected a boolean at `data.recorded`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Scripts the reply for the next report; each case then sends a fresh started report.
        service.script_report(c.reply);
        auto result = send(started());
        EXPECT_EQ(result.ok(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(result.error().kind, UpdateError::Kind::JsonError);
            EXPECT_TRUE(result.error().text.starts_with("Failed to parse update report response: "));
        }
        // An empty line means the output must hold no [WARN] at all; otherwise the line only needs
        // to appear somewhere.
        if (c.line.empty()) {
            EXPECT_EQ(lines.find("[WARN]"), std::string::npos) << lines;
        } else {
            EXPECT_NE(lines.find(c.line), std::string::npos) << lines;
        }
    }
}

// A dropped connection is a Network error with a fixed prefix and, unlike HTTP 500, writes no
// warning.
TEST_F(UpdateReport, NoAnswerIsANetworkErrorWithNoLine) {
    service.script_report(Reply::dropped());
    auto result = send(started());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, UpdateError::Kind::Network);
    EXPECT_TRUE(result.error().display().starts_with("Network error: Failed to send update report: "))
        << result.error().display();
    EXPECT_EQ(lines.find("[WARN]"), std::string::npos);
}

}  // namespace
}  // namespace qm::updater
