#pragma once
// The update service's client: the Updater, the check and its decision, the settings it keeps, and
// the status reports sent while an update is installed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "support/http.h"
#include "updater/update_records.h"

namespace qm::updater {

struct Updater {
    std::string app_id;           // "quillmate"
    std::string platform;         // "windows"
    std::string current_version;  // the running version
    std::string channel;          // "stable"
    http::Client api_client;       // checks and reports, 30 s per request
    http::Client download_client;  // installers, 300 s per request
};

// Network "Failed to create HTTP client: {}" when a client cannot be built.
[[nodiscard]] UpdateResult<Updater> create_updater();

// The waits between attempts; tests put in one that records and returns at once.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
[[nodiscard]] Sleeper real_sleeper();

// Asks the service (up to four attempts, Network errors retried after 1, 5 and 15 s), records the
// check in the settings and decides the outcome. Blocking; callers on the main thread go through
// run_blocking.
[[nodiscard]] UpdateResult<UpdateCheckResult> check_for_updates(const Updater& updater);
[[nodiscard]] UpdateResult<UpdateCheckResult> check_for_updates(const Updater& updater, const Sleeper& sleep);

// What a check saw besides its outcome: the offered version that was not shown because the user
// had skipped it (the outcome is then NoUpdate).
struct CheckNotes {
    std::optional<std::string> skipped_version;
};
[[nodiscard]] UpdateResult<UpdateCheckResult> check_for_updates(const Updater& updater, const Sleeper& sleep,
                                                                CheckNotes& notes);

// The outcome an answer calls for; `skipped` tells whether an offered version was skipped by the
// user and is asked only when the offer itself would decide.
[[nodiscard]] UpdateCheckResult decide(const UpdateCheckData& data,
                                       const std::function<bool(const std::string&)>& skipped);

// The stored interval (0 counting as 1 hour) has passed since the last recorded check (true when
// unknown).
[[nodiscard]] bool is_update_check_due();
// Remembers a version not to be offered again; failures go to standard error.
void skip_update_version(const std::string& version);

enum class UpdateReportStatus { Started, Downloaded, Verified, Installed, Failed };
[[nodiscard]] std::string_view report_status_text(UpdateReportStatus status);

struct UpdateReportRequest {
    std::optional<std::string> hardware_id;
    std::string from_version;
    std::string to_version;
    UpdateReportStatus status = UpdateReportStatus::Started;
    std::string platform;
    std::string channel;
    std::optional<std::string> error_code;
    std::optional<std::string> error_message;
    std::optional<std::uint64_t> download_duration_ms;
    std::optional<std::uint64_t> verification_duration_ms;
    std::optional<std::uint64_t> install_duration_ms;
};

// The compact JSON body, absent members left out.
[[nodiscard]] std::string write_report_body(const UpdateReportRequest& request);

// Sends one status report and reads the answer. Blocking. No failure of a report may stop an
// installation: callers ignore the result beyond logging.
[[nodiscard]] UpdateResult<void> report_update_status(const Updater& updater, const UpdateReportRequest& request);

// A report for this updater and release: from/to versions, platform, channel and hardware id filled.
[[nodiscard]] UpdateReportRequest make_report(const Updater& updater, const std::optional<std::string>& hardware_id,
                                              const std::string& to_version, UpdateReportStatus status);

}  // namespace qm::updater
