// The update check against the fake service: the request, the retries, the error answers, the
// decision and the settings it leaves; the pacing and skip settings.

#include <gtest/gtest.h>

#include "platform/sim/desktop.h"
#include "support/update_service_fixture.h"
#include "updater/updater.h"

namespace qm::updater {
namespace {

using namespace std::chrono_literals;
using fakes::Reply;
using Kind = UpdateError::Kind;

// Registry key under LocalMachine whose MachineGuid value the first query test writes and then
// removes, to show the hardwareId query parameter appearing and disappearing.
constexpr const char* kMachineKey = "SOFTWARE\\Microsoft\\Cryptography";

// Fixture that runs the update check against the fake service from UpdateServiceTest with a
// recording sleeper, so the pauses between retries can be compared through `waits` and the stored
// settings read back through setting().
class UpdateCheck : public testing::UpdateServiceTest {
protected:
    // Builds a new updater on every call, so build settings overridden earlier in a test apply to
    // the next check.
    UpdateResult<UpdateCheckResult> check() { return check_for_updates(make_updater(), recording_sleeper()); }
    // The check's error, with its standard-error lines in `lines`.
    UpdateError check_error() {
        ::testing::internal::CaptureStderr();
        auto result = check();
        lines = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(result.ok());
        // A successful check leaves a default UpdateError, so the caller's checks on kind and text
        // fail visibly instead of reading error() from a success.
        return result ? UpdateError{} : result.error();
    }
    // Turns the fake's default check data into an offer of `version` with a matching release
    // record; tests add flags such as forceUpdate on top of it.
    static Json offer(const std::string& version) {
        Json data = fakes::check_data_json();
        data["updateAvailable"] = true;
        data["latestVersion"] = version;
        data["update"] = fakes::release_json(version);
        return data;
    }
    // Standard error from the latest capture in a test; each capture replaces it.
    std::string lines;
};

// The hardware id holds a space, a non-ASCII letter, a plus and a slash: letters, digits, '-', '_'
// and '~' pass through unchanged, while each other byte becomes %XX, so "ab c" becomes "ab%20c"
// and "+/" becomes "%2B%2F".
TEST_F(UpdateCheck, QueryCarriesThePercentEncodedHardwareId) {
    platform::sim::desktop().registry().put_string(platform::RegistryRoot::LocalMachine, kMachineKey, "MachineGuid",
                                                   "ab c-é_9~+/");
    ASSERT_TRUE(check().ok());
    // With the value gone, the second query drops the hardwareId parameter entirely rather than
    // sending it empty.
    platform::sim::desktop().registry().remove_value(platform::RegistryRoot::LocalMachine, kMachineKey, "MachineGuid");
    ASSERT_TRUE(check().ok());
    auto checks = service.checks();
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0].method, "GET");
    EXPECT_EQ(checks[0].target, "/api/v1/updates/quillmate/check?platform=windows&currentVersion=1.0.79&channel=stable"
                                "&hardwareId=ab%20c-%C3%A9_9~%2B%2F");
    EXPECT_EQ(checks[1].target, "/api/v1/updates/quillmate/check?platform=windows&currentVersion=1.0.79&channel=stable");
}

TEST_F(UpdateCheck, NetworkFailuresAreRetriedAfterOneFiveAndFifteenSeconds) {
    // Each scripted reply answers one check request in turn; three dropped replies use up three
    // attempts, so the fourth attempt receives the offer.
    for (int i = 0; i < 3; ++i) service.script_check(Reply::dropped());
    service.script_check(fakes::check_answer(offer("1.0.80")));
    ::testing::internal::CaptureStderr();
    auto result = check();
    lines = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.ok()) << result.error().display();
    EXPECT_TRUE(std::holds_alternative<outcome::UpdateAvailable>(*result));
    // Three failures give exactly three pauses, growing from 1 s to 5 s to 15 s.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{1s, 5s, 15s}));
    EXPECT_NE(lines.find("[WARN] [UPDATER] Update check attempt 3 failed (network error): Network error: Failed to "
                         "send update check request: Request error: "),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("[UPDATER] Retrying in 1s...\n"), std::string::npos);
    EXPECT_NE(lines.find("[UPDATER] Retrying in 15s...\n"), std::string::npos);
}

// Port 1 on loopback refuses the connection, so all four attempts fail with a network error
// without any scripted reply.
TEST_F(UpdateCheck, FourFailedAttemptsGiveTheLastErrorAndChangeNothing) {
    BuildSettings settings = build_settings();
    settings.update_api_base_url = "http://127.0.0.1:1/api/v1";  // nothing listens there
    override_build_settings_for_tests(settings);
    // Marker value that shows a failed check leaves a stored offer as it was.
    put_setting("available_update_info", "kept");
    UpdateError error = check_error();
    EXPECT_EQ(error.kind, Kind::Network);
    EXPECT_TRUE(error.display().starts_with("Network error: Failed to send update check request: Connection failed: "))
        << error.display();
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{1s, 5s, 15s}));
    // The first "Retrying in 15s" is also the last "Retrying in" line, so nothing is retried after
    // the fourth attempt.
    EXPECT_EQ(lines.find("Retrying in 15s"), lines.rfind("Retrying in"));  // no wait after the fourth
    EXPECT_NE(lines.find("attempt 4 failed"), std::string::npos);
    // No timestamp is written on failure, so is_update_check_due still sees a check as due, as the
    // "no timestamp" case below shows.
    EXPECT_EQ(setting("last_update_check_timestamp"), std::nullopt);
    EXPECT_EQ(setting("available_update_info"), "kept");
}

TEST_F(UpdateCheck, AnUnansweredRequestTimesOut) {
    // The stalled reply never arrives within the client timeout, so attempt 1 counts as a network
    // error and the retry gets the second scripted answer.
    service.script_check(Reply::stalled(fakes::check_answer(fakes::check_data_json())));
    service.script_check(fakes::check_answer(fakes::check_data_json()));
    ::testing::internal::CaptureStderr();
    auto result = check();
    lines = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.ok());
    EXPECT_NE(lines.find("attempt 1 failed (network error): Network error: Failed to send update check request: "
                         "Request timeout: "),
              std::string::npos)
        << lines;
}

// One reply that must not be retried: the error kind and text expected, and a standard-error line.
// An empty `line` matches anywhere, because find("") returns 0.
struct RefusalCase {
    const char* name;
    Reply reply;
    Kind kind;
    std::string text;
    std::string line;  // a standard-error line expected
};

TEST_F(UpdateCheck, RefusalsAreNotRetriedAndChangeNoSetting) {
    // Bare 5xx and unknown statuses such as 599 get the generic unavailable text unless the record
    // carries a message. 401 and 403 ask the user to sign in. Other 4xx keep the status and body.
    // The capitalised "Release Not Found" is treated as a missing endpoint, unlike the lower-case
    // no-release messages in the next test.
    const RefusalCase cases[] = {
        {"500 without a record", Reply::text(500, "boom"), Kind::UpdateCheckFailed,
         "Update service is temporarily unavailable. Please try again later.",
         "[UPDATER] Update check failed: HTTP 500 Internal Server Error - boom\n"},
        {"503 with a message", fakes::api_error(503, "E", "Down for a bit", std::nullopt), Kind::UpdateCheckFailed,
         "Down for a bit", ""},
        {"400 with error only", fakes::api_error(400, "bad_query", std::nullopt, std::nullopt), Kind::UpdateCheckFailed,
         "Update check failed: bad_query", ""},
        {"401", Reply::text(401, ""), Kind::UpdateCheckFailed,
         "Authentication failed for update service. Please sign in again.", ""},
        {"403", Reply::text(403, "x"), Kind::UpdateCheckFailed,
         "Authentication failed for update service. Please sign in again.", ""},
        {"429", Reply::text(429, "slow"), Kind::UpdateCheckFailed,
         "Too many update check requests. Please wait a few minutes and try again.",
         "HTTP 429 Too Many Requests - slow"},
        {"418", Reply::text(418, "teapot"), Kind::UpdateCheckFailed,
         "Update check failed (HTTP 418 I'm a teapot): teapot", ""},
        {"599", Reply::text(599, "odd"), Kind::UpdateCheckFailed,
         "Update service is temporarily unavailable. Please try again later.", "HTTP 599 <unknown status code> - odd"},
        {"404 Not Found in capitals", fakes::api_error(404, std::nullopt, "Release Not Found", std::nullopt),
         Kind::UpdateCheckFailed, "Update service endpoint not found",
         "[UPDATER] Update check returned 404: {\"message\":\"Release Not Found\",\"success\":false}\n"},
        {"404 without a record", Reply::text(404, "<html>"), Kind::UpdateCheckFailed,
         "Update service endpoint not found", ""},
        {"2xx success false", Reply::json(200, Json{{"success", false}, {"data", fakes::check_data_json()}}),
         Kind::UpdateCheckFailed, "Update check returned success=false", ""},
        {"2xx without data", Reply::json(200, Json{{"success", true}}), Kind::JsonError,
         "Failed to parse update check response: missing field `data`", ""},
        {"2xx not JSON", Reply::text(200, "hello"), Kind::JsonError, "Failed to parse update check response: ", ""},
        {"2xx body cut short", Reply::cut_off(fakes::check_answer(fakes::check_data_json())), Kind::JsonError,
         "Failed to parse update check response: ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Pauses and recorded requests are reset for each case, so the one-request and no-pause
        // checks below count only this case.
        waits.clear();
        service.server().clear_requests();
        service.script_check(c.reply);
        UpdateError error = check_error();
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_TRUE(error.text.starts_with(c.text)) << error.text;
        // Parser messages follow the JSON error prefix and vary, so for JSON errors only the
        // prefix is compared.
        if (c.kind != Kind::JsonError) {
            EXPECT_EQ(error.text, c.text);
        }
        EXPECT_NE(lines.find(c.line), std::string::npos) << lines;
        // Every refusal logs this line with the error's full display text, whatever its status.
        EXPECT_NE(lines.find("[UPDATER] Update check returned API error (not retrying): " + error.display()),
                  std::string::npos)
            << lines;
        // Exactly one request and no pause show the refusal was not retried.
        EXPECT_EQ(service.checks().size(), 1u);
        EXPECT_TRUE(waits.empty());
        // Settings are not reset between cases; they stay absent only because no refusal writes
        // them.
        EXPECT_EQ(setting("last_update_check_timestamp"), std::nullopt);
        EXPECT_EQ(setting("available_update_info"), std::nullopt);
    }
}

TEST_F(UpdateCheck, A404SayingNoReleaseIsNoUpdateForADay) {
    // The no-release code NOT_FOUND in either error field, or a lower-case no-release or not-found
    // message, each count as "no update".
    const Reply replies[] = {fakes::api_error(404, std::nullopt, std::nullopt, "NOT_FOUND"),
                             fakes::api_error(404, "NOT_FOUND", std::nullopt, std::nullopt),
                             fakes::api_error(404, std::nullopt, "No release found for quillmate", std::nullopt),
                             fakes::api_error(404, std::nullopt, "channel not found", std::nullopt)};
    for (const auto& reply : replies) {
        // Stale values are seeded on every pass, so each reply is shown to overwrite them:
        // interval 3 becomes 24 and the stored offer becomes an empty string rather than being
        // removed.
        put_setting("available_update_info", "old");
        put_setting("next_update_check_hours", "3");
        service.script_check(reply);
        auto result = check();
        ASSERT_TRUE(result.ok()) << result.error().display();
        EXPECT_EQ(*result, UpdateCheckResult{outcome::NoUpdate{24}});
        EXPECT_EQ(setting("last_update_check_timestamp"), std::to_string(unix_now()));
        EXPECT_EQ(setting("next_update_check_hours"), "24");
        EXPECT_EQ(setting("available_update_info"), "");
    }
}

TEST_F(UpdateCheck, ASuccessfulCheckRecordsItselfAndTheOffer) {
    // A fixed wall clock makes the stored timestamp an exact string, 1800000000.
    manual_clock().set_wall(from_unix_seconds(1'800'000'000));
    Json data = offer("1.0.80");
    // The server's interval is stored as the text "6".
    data["nextCheckInHours"] = 6;
    service.script_check(fakes::check_answer(data));
    auto result = check();
    ASSERT_TRUE(result.ok()) << result.error().display();
    const auto* available = std::get_if<outcome::UpdateAvailable>(&*result);
    ASSERT_NE(available, nullptr);
    // Without a userMessage in the answer, the offer carries no message.
    EXPECT_EQ(available->message, std::nullopt);
    EXPECT_EQ(setting("last_update_check_timestamp"), "1800000000");
    EXPECT_EQ(setting("next_update_check_hours"), "6");
    auto stored = setting("available_update_info");
    ASSERT_TRUE(stored);
    // The stored offer is the write_update_info form of the returned release, and it parses back
    // to version 1.0.80.
    EXPECT_EQ(*stored, write_update_info(available->update));
    EXPECT_EQ(std::get<UpdateInfo>(parse_update_info(*stored)).version, "1.0.80");

    // A later answer without an offer clears the stored offer to an empty string.
    service.script_check(fakes::check_answer(fakes::check_data_json()));
    ASSERT_TRUE(check().ok());
    EXPECT_EQ(setting("available_update_info"), "");
}

TEST_F(UpdateCheck, ASkippedVersionIsNotOfferedUnlessForced) {
    // Entries are trimmed before matching, so " 1.0.80 " matches the offered 1.0.80.
    put_setting("skipped_update_versions", "1.0.78, 1.0.80 ,1.0.81");
    ::testing::internal::CaptureStderr();
    service.script_check(fakes::check_answer(offer("1.0.80")));
    CheckNotes notes;
    auto skipped = check_for_updates(make_updater(), recording_sleeper(), notes);
    lines = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(skipped.ok());
    EXPECT_EQ(*skipped, UpdateCheckResult{outcome::NoUpdate{24}});
    EXPECT_EQ(notes.skipped_version, "1.0.80");
    EXPECT_NE(lines.find("[UPDATER] Version 1.0.80 was skipped by user\n"), std::string::npos);
    EXPECT_EQ(setting("available_update_info"), "");

    // forceUpdate overrides the skip list: no skipped version is noted and the offer is stored.
    Json forced = offer("1.0.80");
    forced["forceUpdate"] = true;
    service.script_check(fakes::check_answer(forced));
    CheckNotes forced_notes;
    auto result = check_for_updates(make_updater(), recording_sleeper(), forced_notes);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(forced_notes.skipped_version, std::nullopt);
    EXPECT_TRUE(std::holds_alternative<outcome::ForceUpdate>(*result));
    EXPECT_NE(setting("available_update_info"), "");

    // Matching is exact and case-sensitive, so neither "1.0.80-BETA" nor the shorter "1.0.8" hides
    // the offered "1.0.80-beta".
    put_setting("skipped_update_versions", "1.0.80-BETA,1.0.8");
    service.script_check(fakes::check_answer(offer("1.0.80-beta")));
    auto other_case = check();
    ASSERT_TRUE(other_case.ok());
    EXPECT_TRUE(std::holds_alternative<outcome::UpdateAvailable>(*other_case));
}

TEST_F(UpdateCheck, ABrokenStoreLockStillGivesTheOutcome) {
    put_setting("skipped_update_versions", "1.0.80");
    // With the store's lock broken, the skip list cannot be read, so the skipped version is still
    // offered, a warning is logged and the check succeeds.
    database_handle().poison_for_tests();
    service.script_check(fakes::check_answer(offer("1.0.80")));
    ::testing::internal::CaptureStderr();
    auto result = check();
    lines = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(std::holds_alternative<outcome::UpdateAvailable>(*result));  // the skip test is left out
    EXPECT_NE(lines.find("[WARN] [UPDATER] Failed to lock database: "), std::string::npos) << lines;
}

// ---- The decision ----

struct DecisionCase {
    const char* name;
    std::function<void(UpdateCheckData&)> arrange;
    UpdateCheckResult expected;
};

// Builds the release through parse_update_info, as a real answer would be built.
UpdateInfo release(const std::string& version) {
    return std::get<UpdateInfo>(parse_update_info(fakes::release_json(version).dump()));
}

// Order seen in these cases: blocked, then rollback, then forced update, then maintenance, then
// offer, then no update. Blocked and offer outcomes need a release, or the case falls through.
// Built-in texts fill in the current or offered version when no message is given.
TEST(UpdateDecision, FirstApplicableRuleWins) {
    const UpdateInfo r = release("1.0.80");
    auto with_update = [r](UpdateCheckData& d) { d.update = r; };
    const DecisionCase cases[] = {
        {"blocked, built-in message",
         [&](UpdateCheckData& d) {
             with_update(d);
             // All three flags are set, so blocked is shown to win over both forced update and
             // maintenance.
             d.current_version_blocked = d.force_update = d.maintenance_mode = true;
         },
         outcome::Blocked{r, "Your version (1.0.79) has a critical security vulnerability and cannot be used. "
                             "Please update immediately."}},
        {"blocked, user message",
         [&](UpdateCheckData& d) {
             with_update(d);
             d.current_version_blocked = true;
             d.user_message = "Stop";
         },
         outcome::Blocked{r, "Stop"}},
        {"blocked without release falls through",
         [](UpdateCheckData& d) { d.current_version_blocked = true; }, outcome::NoUpdate{12}},
        {"rollback",
         [&](UpdateCheckData& d) {
             with_update(d);
             // Rollback wins over the forced-update flag that is also set.
             d.force_rollback = d.force_update = true;
         },
         outcome::ForceRollback{r, "A critical issue has been detected. Please rollback to a safe version."}},
        {"force update",
         [&](UpdateCheckData& d) {
             with_update(d);
             d.force_update = d.update_available = true;
         },
         outcome::ForceUpdate{r, "Version 1.0.80 is required to continue using Quillmate."}},
        {"force without release, maintenance",
         [](UpdateCheckData& d) { d.force_update = d.maintenance_mode = true; },
         outcome::Maintenance{"Update service is temporarily unavailable. Please try again later.", 12}},
        {"maintenance message beats an offer",
         [&](UpdateCheckData& d) {
             with_update(d);
             d.maintenance_mode = d.update_available = true;
             d.maintenance_message = "Back soon";
         },
         outcome::Maintenance{"Back soon", 12}},
        {"offer with message",
         [&](UpdateCheckData& d) {
             with_update(d);
             d.update_available = true;
             d.user_message = "Try it";
         },
         outcome::UpdateAvailable{r, "Try it"}},
        {"offer flag without release", [](UpdateCheckData& d) { d.update_available = true; }, outcome::NoUpdate{12}},
        {"release without any flag", with_update, outcome::NoUpdate{12}},
    };
    for (const auto& c : cases) {
        UpdateCheckData data;
        data.current_version = "1.0.79";
        // NoUpdate and Maintenance carry this interval, which is why the expected outcomes read
        // 12.
        data.next_check_in_hours = 12;
        c.arrange(data);
        // The skip predicate always answers false here, so skipping plays no part in these
        // decisions.
        EXPECT_EQ(describe(decide(data, [](const std::string&) { return false; })), describe(c.expected)) << c.name;
    }
}

// ---- Pacing and skipping ----

class UpdateSettings : public testing::UpdateServiceTest {};

TEST_F(UpdateSettings, CheckIsDueByTheStoredTimeAndInterval) {
    // Worked numbers: 86,340 s is 23 h 59 min, under the default 24 h, so not due; 86,400 s is
    // exactly 24 h and is due. An interval of 0 counts as 1 h, so 3,600 s is due; "six" falls back
    // to 24. A future timestamp is never due.
    const std::int64_t now = 1'800'000'000;
    manual_clock().set_wall(from_unix_seconds(now));
    struct Case {
        const char* name;
        std::optional<std::string> stamp;
        std::optional<std::string> hours;
        bool due;
    };
    const Case cases[] = {
        {"no timestamp", std::nullopt, "24", true},
        {"not a number", "soon", std::nullopt, true},
        {"negative", "-5", std::nullopt, true},
        {"23 h 59 min, default interval", std::to_string(now - 86'340), std::nullopt, false},
        {"24 h, default interval", std::to_string(now - 86'400), std::nullopt, true},
        {"plus sign accepted", "+" + std::to_string(now - 86'340), std::nullopt, false},
        {"interval 0 counts as 1: just checked", std::to_string(now), "0", false},
        {"interval 0 counts as 1: an hour ago", std::to_string(now - 3'600), "0", true},
        {"interval not a number counts as 24", std::to_string(now - 86'340), "six", false},
        {"interval 2 after 2 h", std::to_string(now - 7'200), "2", true},
        {"interval 3 after 2 h", std::to_string(now - 7'200), "3", false},
        {"future, interval 1", std::to_string(now + 3'600), "1", false},
        {"future, interval 0", std::to_string(now + 3'600), "0", false},
    };
    for (const auto& c : cases) {
        // Every setting whose key contains "update_check" (both keys used here) is deleted before
        // each case, so no value leaks from an earlier case; the inner block closes the lock's
        // scope before new values are written.
        Database db = database_handle();
        {
            auto lock = db.lock();
            ASSERT_TRUE(lock.ok());
            ASSERT_TRUE(lock->conn().execute("DELETE FROM settings WHERE key LIKE '%update_check%'").ok());
        }
        if (c.stamp) put_setting("last_update_check_timestamp", *c.stamp);
        if (c.hours) put_setting("next_update_check_hours", *c.hours);
        EXPECT_EQ(is_update_check_due(), c.due) << c.name;
    }
    // When the lock fails, the check counts as due and a warning is logged.
    database_handle().poison_for_tests();
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(is_update_check_due());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("[WARN] [UPDATER] Failed to lock database: "),
              std::string::npos);
}

TEST_F(UpdateSettings, SkipAppendsOnlyNewVersions) {
    // New entries are joined with a bare comma. Existing text is kept as written, and " 1.0.80" is
    // found despite its space. "1.0.8" is not a match for "1.0.80", so it is appended.
    skip_update_version("1.0.80");
    EXPECT_EQ(setting("skipped_update_versions"), "1.0.80");
    skip_update_version("1.0.81");
    EXPECT_EQ(setting("skipped_update_versions"), "1.0.80,1.0.81");
    put_setting("skipped_update_versions", "1.0.78, 1.0.80");
    skip_update_version("1.0.80");
    EXPECT_EQ(setting("skipped_update_versions"), "1.0.78, 1.0.80");
    skip_update_version("1.0.8");
    EXPECT_EQ(setting("skipped_update_versions"), "1.0.78, 1.0.80,1.0.8");

    // With the store's lock broken, the skip only logs a warning.
    database_handle().poison_for_tests();
    ::testing::internal::CaptureStderr();
    skip_update_version("2.0.0");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("[WARN] [UPDATER] Failed to lock database: "),
              std::string::npos);
}

TEST_F(UpdateSettings, TheUpdaterNamesThisProgram) {
    // Both clients send a user agent made of the program name, the current version and "Updater";
    // the API timeout is the test constant the fake service relies on.
    auto updater = make_updater();
    EXPECT_EQ(updater.app_id, "quillmate");
    EXPECT_EQ(updater.platform, "windows");
    EXPECT_EQ(updater.current_version, "1.0.79");
    EXPECT_EQ(updater.channel, "stable");
    EXPECT_EQ(updater.api_client.options().user_agent, "Quillmate/1.0.79 Updater");
    EXPECT_EQ(updater.download_client.options().user_agent, "Quillmate/1.0.79 Updater");
    EXPECT_EQ(updater.api_client.options().timeout, testing::kUpdateTestTimeout);
}

}  // namespace
}  // namespace qm::updater
