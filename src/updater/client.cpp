// The update check: the request with its retries, the answer's reading, the decision, and the
// settings a check leaves behind.
#include <array>

#include <fmt/format.h>

#include "database.h"
#include "hardware_id.h"
#include "support/build_settings.h"
#include "support/clock.h"
#include "updater/client_internal.h"
#include "updater/updater.h"

namespace qm::updater {

namespace {

using Kind = UpdateError::Kind;
using namespace std::chrono_literals;

// Four tries in all. kRetryWaits holds the waits after tries 1, 2 and 3, and there is none after
// the last.
constexpr int kAttempts = 4;
constexpr std::array<std::chrono::seconds, kAttempts - 1> kRetryWaits{1s, 5s, 15s};
// The next check interval returned when the service says it has no release for this application.
constexpr std::uint32_t kNoReleaseHours = 24;

std::string check_url(const Updater& updater, const std::optional<std::string>& hardware) {
    std::string url = fmt::format("{}/updates/{}/check?platform={}&currentVersion={}&channel={}",
                                  update_service_base_url(build_settings()), updater.app_id, updater.platform,
                                  updater.current_version, updater.channel);
    // Only the hardware id is percent-encoded, and it is appended only when hardware_id gave one.
    if (hardware) url += "&hardwareId=" + http::percent_encode(*hardware);
    return url;
}

// Turns a send failure into a message by its kind. Other falls through to the "Network error" text
// below the switch.
std::string request_failure_detail(const Error& error) {
    http::FailureInfo failure = http::describe_failure(error);
    switch (failure.kind) {
        case http::FailureKind::Timeout: return fmt::format("Request timeout: {}", failure.description);
        case http::FailureKind::Connect: {
            std::string detail = fmt::format("Connection failed: {}", failure.description);
            const std::string& d = failure.description;
            // The search is case-sensitive: "TLS handshake failed" gains " - Possible TLS/SSL
            // certificate issue", while a lower-case "tls" does not.
            if (d.find("certificate") != std::string::npos || d.find("TLS") != std::string::npos ||
                d.find("SSL") != std::string::npos)
                detail += " - Possible TLS/SSL certificate issue";
            return detail;
        }
        case http::FailureKind::Request: return fmt::format("Request error: {}", failure.description);
        case http::FailureKind::Other: break;
    }
    return fmt::format("Network error: {}", failure.description);
}

// A 404 that says the service has no release for this application counts as an answer.
bool says_no_release(const ApiErrorResponse& body) {
    auto is_not_found = [](const std::optional<std::string>& text) { return text && *text == "NOT_FOUND"; };
    if (is_not_found(body.error) || is_not_found(body.code)) return true;
    // Both searches are needed: "No release found" does not contain "not found".
    return body.message && (body.message->find("No release found") != std::string::npos ||
                            body.message->find("not found") != std::string::npos);
}

// A 404 whose body says there is no release becomes a successful, empty answer with a 24-hour next
// check. Any other 404 is UpdateCheckFailed, which ask_with_retries does not retry.
UpdateResult<UpdateCheckData> read_not_found(std::string_view body) {
    print_line("[UPDATER] Update check returned 404: {}", body);
    auto parsed = parse_api_error_response(body);
    if (const auto* error_body = std::get_if<ApiErrorResponse>(&parsed); error_body && says_no_release(*error_body)) {
        UpdateCheckData none;
        none.next_check_in_hours = kNoReleaseHours;
        return none;
    }
    return UpdateError::make(Kind::UpdateCheckFailed, "Update service endpoint not found");
}

// Chooses the text in order: the body's message, then its error code, then a text for the status,
// then a generic text with the raw body.
std::string refusal_text(int status, std::string_view body) {
    auto parsed = parse_api_error_response(body);
    if (const auto* error_body = std::get_if<ApiErrorResponse>(&parsed)) {
        if (error_body->message) return *error_body->message;
        if (error_body->error) return fmt::format("Update check failed: {}", *error_body->error);
    }
    if (status == 401 || status == 403) return "Authentication failed for update service. Please sign in again.";
    if (status == 429) return "Too many update check requests. Please wait a few minutes and try again.";
    if (status >= 500 && status <= 599) return "Update service is temporarily unavailable. Please try again later.";
    return fmt::format("Update check failed (HTTP {}): {}", http::status_text(status), body);
}

// An unreadable or unparsable body is a JsonError; a parsed answer with success=false is
// UpdateCheckFailed. Only its data is returned.
UpdateResult<UpdateCheckData> read_success(const http::Response& response) {
    auto body = response.text();
    if (!body) {
        return UpdateError::make(Kind::JsonError, fmt::format("Failed to parse update check response: {}",
                                                              http::describe_failure(body.error()).description));
    }
    auto parsed = parse_update_check_response(*body);
    if (auto* failure = std::get_if<std::string>(&parsed))
        return UpdateError::make(Kind::JsonError, "Failed to parse update check response: " + *failure);
    auto& answer = std::get<UpdateCheckResponse>(parsed);
    if (!answer.success) return UpdateError::make(Kind::UpdateCheckFailed, "Update check returned success=false");
    return std::move(answer.data);
}

// Only a failure to send gives Kind::Network, the one kind ask_with_retries retries; HTTP and
// parse failures end the check at once.
UpdateResult<UpdateCheckData> attempt_check(const Updater& updater, const std::string& url) {
    auto response = updater.api_client.send(http::Request{http::Method::Get, url, {}, std::nullopt});
    if (!response) {
        return UpdateError::make(Kind::Network,
                                 "Failed to send update check request: " + request_failure_detail(response.error()));
    }
    if (response->status == 404) return read_not_found(response->body_or(""));
    if (!response->is_success()) {
        std::string_view body = response->body_or("");
        print_line("[UPDATER] Update check failed: HTTP {} - {}", http::status_text(response->status), body);
        return UpdateError::make(Kind::UpdateCheckFailed, refusal_text(response->status, body));
    }
    return read_success(*response);
}

// The hardware id is read and the URL built once, and both are shared by every try.
UpdateResult<UpdateCheckData> ask_with_retries(const Updater& updater, const Sleeper& sleep) {
    std::optional<std::string> hardware;
    if (auto id = hardware_id()) hardware = std::move(*id);
    const std::string url = check_url(updater, hardware);
    std::optional<UpdateError> last;
    // With four network failures the waits are 1s, 5s and 15s, 21 seconds in all, and the fourth
    // error is returned.
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        auto answer = attempt_check(updater, url);
        if (answer) return answer;
        const UpdateError& error = answer.error();
        if (error.kind != Kind::Network) {
            print_line("[UPDATER] Update check returned API error (not retrying): {}", error.display());
            return error;
        }
        print_line("[WARN] [UPDATER] Update check attempt {} failed (network error): {}", attempt, error.display());
        if (attempt < kAttempts) {
            // attempt is 1 to 3 here, so the index stays within kRetryWaits' three entries.
            auto wait = kRetryWaits[static_cast<std::size_t>(attempt - 1)];
            print_line("[UPDATER] Retrying in {}s...", wait.count());
            sleep(wait);
        }
        last = error;
    }
    // The loop runs at least once and sets last on every path that reaches this point, so it holds
    // the final network error.
    return *last;
}

// Stores when this check ran and the service's interval to the next one. If the lock fails,
// nothing is stored, yet the check's result is still used.
void record_check(const UpdateCheckData& data) {
    Database db = database_handle();
    auto lock = db.lock();
    if (!lock) {
        print_line("[WARN] [UPDATER] Failed to lock database: {}", lock.error().message());
        return;
    }
    // A clock before the epoch is stored as 0.
    const std::int64_t now = std::max<std::int64_t>(0, unix_now());
    if (auto saved = set_setting(lock->conn(), kLastCheckKey, std::to_string(now)); !saved)
        print_line("[WARN] [UPDATER] Failed to save check timestamp: {}", saved.error().message());
    // Each setting is written on its own, so failing to save the timestamp does not stop the
    // interval from being saved.
    if (auto saved = set_setting(lock->conn(), kNextCheckHoursKey, std::to_string(data.next_check_in_hours)); !saved)
        print_line("[WARN] [UPDATER] Failed to save next check hours: {}", saved.error().message());
}

// The skip test of an offered release; none when the store cannot be read.
bool is_skipped(const std::string& version) {
    Database db = database_handle();
    auto lock = db.lock();
    if (!lock) {
        print_line("[WARN] [UPDATER] Failed to lock database: {}", lock.error().message());
        // A store that cannot be locked counts as nothing skipped, so the offer is still shown.
        return false;
    }
    if (!skipped_list_holds(read_skipped_versions(lock->conn()), version)) return false;
    print_line("[UPDATER] Version {} was skipped by user", version);
    return true;
}

// Writes the offered release, or an empty string when the result offers none, which replaces any
// earlier stored offer. Lock and write failures are ignored.
void store_offer(const UpdateCheckResult& result) {
    const UpdateInfo* offered = offered_release(result);
    Database db = database_handle();
    auto lock = db.lock();
    if (!lock) return;
    (void)set_setting(lock->conn(), kAvailableUpdateKey, offered ? write_update_info(*offered) : std::string());
}

}  // namespace

// Chooses the first case that holds: Blocked, ForceRollback, ForceUpdate, Maintenance,
// UpdateAvailable, then NoUpdate. The three forced cases also need an update and fall through
// without one. skipped is asked only for an ordinary offer, so forced updates ignore the skip
// list. With force_update, maintenance_mode and an update all present, the result is ForceUpdate.
UpdateCheckResult decide(const UpdateCheckData& data, const std::function<bool(const std::string&)>& skipped) {
    const auto& update = data.update;
    if (data.current_version_blocked && update) {
        return outcome::Blocked{*update, data.user_message.value_or(fmt::format(
                                             "Your version ({}) has a critical security vulnerability and cannot "
                                             "be used. Please update immediately.",
                                             data.current_version))};
    }
    if (data.force_rollback && update) {
        return outcome::ForceRollback{
            *update, data.user_message.value_or("A critical issue has been detected. Please rollback to a safe version.")};
    }
    if (data.force_update && update) {
        return outcome::ForceUpdate{*update, data.user_message.value_or(fmt::format(
                                                 "Version {} is required to continue using Quillmate.", update->version))};
    }
    if (data.maintenance_mode) {
        return outcome::Maintenance{
            data.maintenance_message.value_or("Update service is temporarily unavailable. Please try again later."),
            data.next_check_in_hours};
    }
    if (data.update_available && update && !skipped(update->version))
        return outcome::UpdateAvailable{*update, data.user_message};
    return outcome::NoUpdate{data.next_check_in_hours};
}

UpdateResult<UpdateCheckResult> check_for_updates(const Updater& updater) {
    // Uses the real sleeper and discards the notes.
    return check_for_updates(updater, real_sleeper());
}

UpdateResult<UpdateCheckResult> check_for_updates(const Updater& updater, const Sleeper& sleep) {
    CheckNotes notes;
    return check_for_updates(updater, sleep, notes);
}

UpdateResult<UpdateCheckResult> check_for_updates(const Updater& updater, const Sleeper& sleep, CheckNotes& notes) {
    auto answer = ask_with_retries(updater, sleep);
    if (!answer) return answer.error();
    // Settings are recorded only after a successful answer; a failed check leaves them unchanged.
    record_check(*answer);
    // notes.skipped_version is set only when decide asks about an offered version and the user
    // skipped it.
    UpdateCheckResult result = decide(*answer, [&notes](const std::string& version) {
        if (!is_skipped(version)) return false;
        notes.skipped_version = version;
        return true;
    });
    store_offer(result);
    return result;
}

}  // namespace qm::updater
