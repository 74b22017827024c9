/*
 * Checks how the updater acts on a finished check result, how its periodic timer decides when to
 * start a check, and how an update applied before start is announced. Each test first runs the
 * app-data fixture's setup and then installs the toast channel, so posted toasts can be read back
 * as whole lists. A Recorder stands in for the two actions handle_update_check_result may take,
 * showing the update window and installing a release. It counts window openings, keeps installed
 * versions and returns scripted answers. The timer test moves a manual clock and stored settings
 * to see when start_periodic_check is called.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "database.h"
#include "support/app_data_fixture.h"
#include "toast.h"
#include "updater/update_checks.h"
#include "window_registry.h"

namespace qm::updater {
namespace {

// Fills every required member, so the outcomes below differ only by version; the checksum is 64
// characters, the length of a hex SHA-256 digest.
UpdateInfo release(std::string version) {
    UpdateInfo info;
    info.version = std::move(version);
    info.download_url = "https://example.invalid/setup.exe";
    info.sha256_checksum = std::string(64, 'a');
    info.signature_type = "authenticode";
    info.release_date = "2026-11-02";
    info.changelog = "Fixes";
    return info;
}

// The one client is passed for both client arguments; the current version "1.0.79" on "stable" is
// what the rollback and blocked outcomes are judged against.
Updater test_updater() {
    auto client = http::Client::create({"test", std::nullopt}).value();
    return Updater{"quillmate", "windows", "1.0.79", "stable", client, client};
}

// Records what acting on an outcome opened and installed; the window answers as scripted.
struct Recorder {
    // With install_fails left empty, the install action reports success.
    explicit Recorder(UpdateDialogOutcome a, std::optional<InstallError> fails = std::nullopt)
        : answer(a), install_fails(std::move(fails)) {}
    UpdateDialogOutcome answer;
    std::optional<InstallError> install_fails;
    // Counts every call to the window action; installed keeps the versions passed to the install
    // action, in call order.
    int windows = 0;
    std::vector<std::string> installed;

    // Both lambdas capture this, so the Recorder must outlive every use of the returned actions;
    // each test keeps it on the stack across the handle call.
    UpdateActions actions() {
        return UpdateActions{
            [this](const UpdateCheckResult&) {
                ++windows;
                return answer;
            },
            [this](const Updater&, const UpdateInfo& info) {
                installed.push_back(info.version);
                return install_fails;
            },
        };
    }
};

// Each comparison expects only the toasts posted since the previous call, so the case loop relies
// on this taking the queued toasts.
std::vector<ToastRequest> toasts() { return take_queued_toasts(); }

class UpdateChecksTest : public testing::AppDataTest {
protected:
    // The base setup must run before the toast channel is installed, so toasts posted by the
    // handler are queued for toasts().
    void SetUp() override {
        AppDataTest::SetUp();
        install_toast_channel();
    }
    // ASSERT_TRUE in a void helper returns only from this helper, so a failed write stops the
    // setting but not the calling test.
    void set(std::string_view key, std::string_view value) {
        auto lock = database_handle().lock().value();
        ASSERT_TRUE(set_setting(lock.conn(), key, value).ok());
    }
};

// Window only for Blocked, ForceRollback and ForceUpdate; an answer whose second member is true
// means the window installed, so the handler installs nothing more. Example: "rollback now"
// answers Update with false, so windows is 1 and installed is {"1.0.70"}.
TEST_F(UpdateChecksTest, EachOutcomeOpensTheWindowPostsAToastOrInstallsAsItShould) {
    using Choice = UpdateDialogChoice;
    const std::string critical = "Your version has a critical vulnerability. Please update immediately.";
    const std::string available =
        "Quillmate 2.0.0 is available. Click 'Check for Updates' in the tray menu to install.";
    struct Case {
        const char* name;
        UpdateCheckResult result;
        UpdateDialogOutcome answer;
        int windows;
        std::vector<ToastRequest> toasts;
        std::vector<std::string> installed;
    };
    // A dismissed Blocked posts the critical text with the third member true; UpdateAvailable
    // posts its text with false and opens no window.
    const Case cases[] = {
        {"blocked, closed", outcome::Blocked{release("2.0.0"), "m"}, {Choice::Dismissed, false}, 1,
         {{kToastTitle, critical, true, std::nullopt}}, {}},
        {"blocked, installed by the window", outcome::Blocked{release("2.0.0"), "m"}, {Choice::Update, true}, 1, {}, {}},
        {"rollback now", outcome::ForceRollback{release("1.0.70"), "m"}, {Choice::Update, false}, 1, {}, {"1.0.70"}},
        {"rollback later", outcome::ForceRollback{release("1.0.70"), "m"}, {Choice::RemindLater, false}, 1, {}, {}},
        {"forced, installed by the window", outcome::ForceUpdate{release("2.0.0"), "m"}, {Choice::Update, true}, 1, {},
         {}},
        {"forced, later", outcome::ForceUpdate{release("2.0.0"), "m"}, {Choice::RemindLater, false}, 1, {}, {}},
        {"available", outcome::UpdateAvailable{release("2.0.0"), std::nullopt}, {}, 0,
         {{kToastTitle, available, false, std::nullopt}}, {}},
        {"maintenance", outcome::Maintenance{"Back soon", 3}, {}, 0, {}, {}},
        {"no update", outcome::NoUpdate{24}, {}, 0, {}, {}},
    };
    // A fresh Recorder per case keeps counts apart, and SCOPED_TRACE labels each failure with the
    // case name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder(c.answer);
        handle_update_check_result(c.result, test_updater(), recorder.actions());
        EXPECT_EQ(recorder.windows, c.windows);
        EXPECT_EQ(toasts(), c.toasts);
        EXPECT_EQ(recorder.installed, c.installed);
    }
    // Even the dismissed blocked case asked for no shutdown; only ExitApp does, as the next test
    // shows.
    EXPECT_FALSE(shutdown_requested());
}

TEST_F(UpdateChecksTest, ExitQuillmateForABlockedVersionAsksForTheShutdown) {
    Recorder recorder({UpdateDialogChoice::ExitApp, false});
    // Unlike Dismissed, ExitApp posts no critical toast.
    handle_update_check_result(outcome::Blocked{release("2.0.0"), "m"}, test_updater(), recorder.actions());
    EXPECT_TRUE(shutdown_requested());
    EXPECT_TRUE(toasts().empty());
}

// A failing install action yields a warning naming the rollback message "m", an error line with
// the InstallError text, and a critical toast carrying that same text.
TEST_F(UpdateChecksTest, AFailedRollbackIsLoggedAndShownAsACriticalToast) {
    Recorder recorder({UpdateDialogChoice::Update, false},
                      InstallError{"Failed to download and verify update",
                                   UpdateError::make(UpdateError::Kind::DownloadFailed, "gone")});
    ::testing::internal::CaptureStderr();
    handle_update_check_result(outcome::ForceRollback{release("1.0.70"), "m"}, test_updater(), recorder.actions());
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("[WARN] [UPDATER] Force rollback required: m\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("[ERROR] [UPDATER] Failed to install rollback: Failed to download and verify update\n"),
              std::string::npos)
        << errors;
    EXPECT_EQ(toasts(), (std::vector<ToastRequest>{
                            {kToastTitle, "Failed to install rollback: Failed to download and verify update", true,
                             std::nullopt}}));
}

// The second argument of run_update_timer is the interval in hours, here 0. A start_periodic_check
// call counts as an ask even when it refuses.
TEST_F(UpdateChecksTest, TheTimerCountsZeroHoursAsOneAsksAtMostOnceAMinuteAndRunsOneCheckAtATime) {
    auto& clock = manual_clock();
    int starts = 0;
    bool busy = false;
    UpdateTimer timer = new_update_timer();
    // Returning false models a check still running, so the start is refused.
    timer.start_periodic_check = [&] {
        ++starts;
        return !busy;
    };
    auto pass = [&](std::chrono::seconds later) {
        clock.advance(later);
        run_update_timer(timer, 0, clock.mono_now());
    };
    // The first pass only records when the clock started.
    pass(std::chrono::seconds(0));
    EXPECT_EQ(starts, 0) << "the first pass only starts the clock";
    pass(std::chrono::minutes(59));
    EXPECT_EQ(starts, 0) << "0 hours counts as 1";

    set("last_update_check_timestamp", std::to_string(unix_now()));
    set("next_update_check_hours", "24");
    // An hour has passed, but the stored timestamp of now plus 24 hours says no check is due.
    pass(std::chrono::minutes(1));
    EXPECT_EQ(starts, 0) << "the stored time says no check is due";
    set("last_update_check_timestamp", "0");
    // Timestamp 0 makes a check overdue, yet the previous ask was only 59 seconds ago.
    pass(std::chrono::seconds(59));
    EXPECT_EQ(starts, 0) << "asked again only a minute later";
    pass(std::chrono::seconds(1));
    EXPECT_EQ(starts, 1);
    pass(std::chrono::minutes(59));
    EXPECT_EQ(starts, 1) << "the interval counts from the start of the last check";

    busy = true;
    // The refused start still counts as an ask, so 30 seconds later nothing is asked.
    pass(std::chrono::minutes(1));
    EXPECT_EQ(starts, 2) << "a check still running refuses a second one";
    pass(std::chrono::seconds(30));
    EXPECT_EQ(starts, 2);
    busy = false;
    pass(std::chrono::seconds(30));
    // After a refusal the next start comes a minute later, not a full interval later.
    EXPECT_EQ(starts, 3);
}

// The marker text is trimmed to form the version, so "  2.0.1 \r\n" gives "2.0.1"; a marker that
// cannot be read gives the versionless message. The marker is removed either way, and with no
// marker nothing is posted.
TEST_F(UpdateChecksTest, TheAppliedUpdateMarkerBecomesAToastAndIsRemoved) {
    // Creates the configuration folder so the marker file can be written.
    std::filesystem::create_directories(config_dir());
    const auto marker = config_dir() / "update_applied.flag";
    announce_applied_update();
    EXPECT_TRUE(toasts().empty()) << "no marker, no toast";

    std::ofstream(marker) << "  2.0.1 \r\n";
    announce_applied_update();
    EXPECT_EQ(toasts(), (std::vector<ToastRequest>{
                            {kToastTitle, "Quillmate has been updated to version 2.0.1.", false, std::nullopt}}));
    EXPECT_FALSE(std::filesystem::exists(marker));

    // A directory at the marker path exists but has no text to read.
    std::filesystem::create_directory(marker);  // a marker that cannot be read as text
    announce_applied_update();
    EXPECT_EQ(toasts(),
              (std::vector<ToastRequest>{{kToastTitle, "Quillmate has been updated.", false, std::nullopt}}));
    EXPECT_FALSE(std::filesystem::exists(marker)) << "still removed";
}

}  // namespace
}  // namespace qm::updater
