/*
 * Drives the update dialog through a live GUI session and checks what each update-check outcome
 * draws, how its buttons line up and which choice each click records. FakeServices stands in for
 * the three callbacks the dialog uses on Update: make an updater, download, then launch. Its
 * download blocks on a one-shot channel, so the test thread can report progress and end the
 * download whenever it likes while the dialog's download waits. UpdateWindow opens the dialog over
 * a shared state and reads widgets through automation. When the window finishes, UpdateWindow
 * turns that state into an UpdateDialogOutcome. A test clicks, waits with eventually for later
 * frames to catch up, and finishes the window before it reads the outcome.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "gui/automation.h"
#include "support/eventually.h"
#include "support/gui_session.h"
#include "updater/update_window.h"

namespace qm::updater {
namespace {

using testing::eventually;
using testing::has_widget;
using testing::widget;

// The checksum only has the length of a hex SHA-256 digest, and the address is never fetched
// because the download is faked. Tests change the version, notes or other fields on the copy this
// returns.
UpdateInfo release(std::string version = "2.0.0") {
    UpdateInfo info;
    info.version = std::move(version);
    info.download_url = "https://example.invalid/setup.exe";
    info.sha256_checksum = std::string(64, 'a');
    info.signature_type = "authenticode";
    info.release_date = "2026-11-02T10:20:30Z";
    info.changelog = "Fixes";
    return info;
}

// Stands in for the updater's client, download and launch: a download waits until the test ends
// it, and everything the window asked for is counted.
struct FakeServices {
    // Guards progress, finish and launched_path. The service callbacks write these while the test
    // thread reads them, because the download blocks away from the test thread.
    std::mutex mutex;
    DownloadProgress progress;  // of the download under way
    // Present from the moment a download begins until end() sends its result. Its presence is how
    // the test knows that a download is waiting to be ended.
    std::optional<OneShotSender<UpdateResult<std::filesystem::path>>> finish;
    std::atomic<int> downloads{0};
    std::atomic<int> launches{0};
    std::optional<std::filesystem::path> launched_path;
    bool updater_fails = false;

    // Each callback captures this, so the FakeServices must outlive every window built from its
    // services.
    UpdateDialogServices services() {
        return UpdateDialogServices{
            [this]() -> UpdateResult<Updater> {
                // With updater_fails set, the dialog gets an error before any download is asked
                // for. The no-updater test relies on this to keep downloads at zero.
                if (updater_fails) return UpdateError::make(UpdateError::Kind::Network, "no client");
                auto client = http::Client::create({"test", std::nullopt}).value();
                return Updater{"quillmate", "windows", "1.0.79", "stable", client, client};
            },
            [this](const Updater&, const UpdateInfo&, const DownloadProgress& p) {
                // The sender is stored under the lock before the count rises, and download_started
                // checks both. So a test never sees the new count without a sender it can end.
                auto [sender, receiver] = make_one_shot<UpdateResult<std::filesystem::path>>();
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    progress = p;
                    finish.emplace(std::move(sender));
                }
                ++downloads;
                // Blocks until end() sends a result, then returns that result to the dialog.
                return *receiver.wait();
            },
            [this](const Updater&, const std::filesystem::path& path, const UpdateInfo&) -> UpdateResult<void> {
                std::lock_guard<std::mutex> lock(mutex);
                launched_path = path;
                ++launches;
                return {};
            },
        };
    }
    // Waits until exactly count downloads have begun and the latest one is still waiting, so the
    // report() and end() calls that follow have a progress callback and a sender. Because end()
    // resets finish, download_started(2) needs a fresh download.
    bool download_started(int count) {
        return eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return downloads == count && finish.has_value();
        });
    }
    // Calls the dialog's progress callback as a real download would. The lock keeps the call from
    // racing with a new download replacing progress.
    void report(std::uint64_t downloaded, std::uint64_t total) {
        std::lock_guard<std::mutex> lock(mutex);
        progress(downloaded, total);
    }
    // Precondition: a download must be waiting, which tests make sure of with download_started.
    // Resetting finish afterwards makes the next download_started wait for a new download.
    void end(UpdateResult<std::filesystem::path> result) {
        std::lock_guard<std::mutex> lock(mutex);
        finish->send(std::move(result));
        finish.reset();
    }
};

// One update window on a test thread over a state the test can read.
class UpdateWindow {
public:
    // Builds the shared state first, then a session whose frame callback draws an app built over
    // that same state. The app sits in a mutable lambda because drawing updates it. The
    // constructor waits for the window to open, so widgets() and click() always meet a drawn
    // frame.
    UpdateWindow(const UpdateCheckResult& result, UpdateDialogServices services)
        : state(make_update_dialog_state(result, std::move(services))),
          session_(update_dialog_options(result), [app = create_update_dialog_app(state)](gui::Frame& f) mutable {
              update_dialog_window_update(app, f);
          }) {
        session_.wait_open();
    }
    std::vector<gui::WidgetRecord> widgets() { return session_.widgets(); }
    // A failed ASSERT_TRUE returns from this helper only, so the calling test goes on after a
    // missed click.
    void click(std::string_view label) {
        auto clicked = gui::click(session_.title(), label);
        ASSERT_TRUE(clicked.ok()) << label << ": " << clicked.error().full();
    }
    // Waits until a frame shows the text, or no longer shows it.
    bool shows(std::string_view label, bool shown = true) {
        // Reads the live window on every try instead of a snapshot. A failed read counts as "not
        // yet" rather than as a mismatch.
        return eventually([&] {
            auto read = gui::read_widgets(session_.title());
            return read.ok() &&
                   shown == std::any_of(read->begin(), read->end(), [&](const auto& w) { return w.label == label; });
        });
    }
    // The window changes its size when an error comes or goes; ImGui finds the widget under the
    // pointer by the previous frame's rectangles, so a click waits for a frame at the new size.
    void settle() { ASSERT_TRUE(gui::press_key(session_.title(), gui::Key::LeftShift).ok()); }
    // Ends the session before it reads the state, so the outcome is the one left after the window
    // closed.
    UpdateDialogOutcome finish() {
        EXPECT_TRUE(session_.finish().ok());
        return dialog_outcome(**state->lock());
    }
    [[nodiscard]] const std::string& title() const { return session_.title(); }

    // Declared before session_ so that it is initialised first, since the session's frame callback
    // is built from it in the constructor.
    SharedUpdateDialogState state;

private:
    testing::WindowSession session_;
};

// The buttons of the last frame from left to right, "!" in front of a disabled one.
std::vector<std::string> buttons(const std::vector<gui::WidgetRecord>& widgets) {
    std::vector<gui::WidgetRecord> found;
    for (const auto& w : widgets)
        if (w.kind == "button") found.push_back(w);
    // Sorting by x gives reading order whatever order the widgets were recorded in.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
    std::vector<std::string> labels;
    // For example, Update disabled during a download reads as "!Downloading...".
    for (const auto& w : found) labels.push_back((w.enabled ? "" : "!") + w.label);
    return labels;
}

TEST(UpdateWindowTest, EachOutcomeHasItsTitleHeadingTextsAndButtons) {
    struct Case {
        UpdateCheckResult result;
        std::string title;
        std::vector<std::string> headings;
        std::vector<std::string> texts;
        std::vector<std::string> buttons;  // left to right
        std::string click;
        UpdateDialogChoice choice;
    };
    const Case cases[] = {
        {outcome::Blocked{release(), "Do not use this version."}, "Security Update Required",
         {"⛔", "Security Update Required"}, {"Do not use this version.", "Version:", "2.0.0"},
         {"Update", "Exit Quillmate"}, "Exit Quillmate", UpdateDialogChoice::ExitApp},
        {outcome::ForceRollback{release("1.0.70"), "Roll back."}, "Rollback Required", {"⚠️", "Rollback Required"},
         {"Roll back.", "1.0.70"}, {"Rollback Now", "Remind Later"}, "Rollback Now", UpdateDialogChoice::Update},
        {outcome::ForceUpdate{release(), "Version 2.0.0 is required to continue using Quillmate."}, "Update Required",
         {"⬆️", "Update Required"}, {"Version 2.0.0 is required to continue using Quillmate."},
         {"Update", "Remind Later"}, "Remind Later", UpdateDialogChoice::RemindLater},
        {outcome::UpdateAvailable{release(), "A note from the service"}, "Update Available",
         {"🎉", "Update Available"}, {"A note from the service", "A new version of Quillmate (2.0.0) is available!"},
         {"Update", "Skip This Version", "Cancel"}, "Skip This Version", UpdateDialogChoice::SkipVersion},
        {outcome::Maintenance{"Back at noon.", 6}, "Maintenance", {"🔧", "Maintenance"}, {"Back at noon."}, {"OK"},
         "OK", UpdateDialogChoice::Dismissed},
        {outcome::NoUpdate{24}, "No Update Available", {"[OK]", "Up to Date"},
         {"You are running the latest version of Quillmate."}, {"OK"}, "OK", UpdateDialogChoice::Dismissed},
    };
    // No case clicks Update, so one FakeServices serves every case and its download count must
    // stay at zero.
    FakeServices fake;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(update_window_title(c.result), c.title);
        UpdateWindow window(c.result, fake.services());
        auto widgets = window.widgets();
        std::vector<std::string> headings;
        for (const auto& w : widgets)
            if (w.kind == "heading") headings.push_back(w.label);
        EXPECT_EQ(headings, c.headings);
        // The icon heading and the title heading share one row, so the first two headings must
        // have the same y.
        EXPECT_EQ(widget(widgets, c.headings[0]).y, widget(widgets, c.headings[1]).y) << "side by side";
        for (const auto& text : c.texts) EXPECT_TRUE(has_widget(widgets, text)) << text;
        EXPECT_EQ(buttons(widgets), c.buttons);
        window.click(c.click);
        // The second member is false for every case here. It is true only in the download test,
        // after an Update that ran to the end.
        EXPECT_EQ(window.finish(), (UpdateDialogOutcome{c.choice, false}));
    }
    EXPECT_EQ(fake.downloads, 0) << "no button but Update downloads";
}

TEST(UpdateWindowTest, RowsAreAlignedToTheirEdgeWithTenPixelGaps) {
    FakeServices fake;
    // An optional update with no message gives the three-button row.
    UpdateWindow optional(outcome::UpdateAvailable{release(), std::nullopt}, fake.services());
    auto widgets = optional.widgets();
    auto update = widget(widgets, "Update"), skip = widget(widgets, "Skip This Version");
    auto cancel = widget(widgets, "Cancel");
    // Each gap runs from one button's right edge to the next button's left edge and must be
    // exactly 10 pixels.
    EXPECT_FLOAT_EQ(skip.x - (update.x + update.width), 10);
    EXPECT_FLOAT_EQ(cancel.x - (skip.x + skip.width), 10);
    // The row must end within a pixel of 442, which is the 450-pixel window width less an 8-pixel
    // margin.
    EXPECT_NEAR(cancel.x + cancel.width, 450 - 8, 1) << "against the right margin";
    EXPECT_FALSE(has_widget(widgets, "What's New")) << "a release without notes";
    optional.click("Cancel");
    EXPECT_EQ(optional.finish().choice, UpdateDialogChoice::RemindLater);

    // A forced rollback lays its row out from the left margin instead.
    UpdateWindow rollback(outcome::ForceRollback{release(), "Roll back."}, fake.services());
    widgets = rollback.widgets();
    EXPECT_NEAR(widget(widgets, "Rollback Now").x, 8, 1) << "against the left margin";
    rollback.click("Remind Later");
    EXPECT_EQ(rollback.finish().choice, UpdateDialogChoice::RemindLater);
}

TEST(UpdateWindowTest, TheReleaseBoxAndTheNotesShowWhatTheReleaseHas) {
    UpdateInfo info = release();
    // 12,345,678 bytes must show as 12.3 MB, that is megabytes of 1,000,000 bytes with one decimal
    // place.
    info.file_size = 12'345'678;
    info.is_critical = true;
    info.security_advisory = "Advisory QA-1";
    // The five lists, as the expectations below read them, are new features, bug fixes, security
    // fixes, breaking changes and a deprecated list that is never drawn.
    info.release_notes = ReleaseNotes{std::vector<std::string>{"Faster"}, std::vector<std::string>{}, std::vector<std::string>{"CVE fix"},
                                      std::vector<std::string>{"Old files go"}, std::vector<std::string>{"Hidden"}};
    FakeServices fake;
    UpdateWindow window(outcome::ForceUpdate{info, "Required."}, fake.services());
    auto widgets = window.widgets();
    for (const char* text : {"Size:", "12.3 MB", "Released:", "2026-11-02", "Critical Security Update", "Advisory QA-1",
                             "New Features:", "Faster", "Security Fixes:", "CVE fix", "Breaking Changes:", "Old files go"})
        EXPECT_TRUE(has_widget(widgets, text)) << text;
    // Notes start expanded, and value reports whether the collapsing header is open.
    EXPECT_EQ(widget(widgets, "What's New").value, "open");
    EXPECT_EQ(widget(widgets, "Critical Security Update").colour, 0xDC2626FFu);
    EXPECT_FALSE(has_widget(widgets, "Bug Fixes:")) << "an empty list is left out";
    EXPECT_FALSE(has_widget(widgets, "Hidden")) << "deprecated is never shown";
    // Each breaking change carries a warning sign on its own row.
    EXPECT_EQ(widget(widgets, "⚠").y, widget(widgets, "Old files go").y);
    window.click("Remind Later");
    window.finish();

    UpdateInfo short_notes = release();
    short_notes.release_notes = ReleaseNotes{std::vector<std::string>{"Faster"}, {}, {}, {}, {}};
    UpdateWindow collapsing(outcome::UpdateAvailable{short_notes, std::nullopt}, fake.services());
    // One click on the header collapses it, and the items under it leave the frame.
    collapsing.click("What's New");
    widgets = collapsing.widgets();
    EXPECT_EQ(widget(widgets, "What's New").value, "closed");
    EXPECT_FALSE(has_widget(widgets, "Faster"));
    collapsing.click("Cancel");
    collapsing.finish();

    // The same release, notes included, shows no notes under a Blocked outcome.
    UpdateWindow blocked(outcome::Blocked{info, "Blocked."}, fake.services());
    EXPECT_FALSE(has_widget(blocked.widgets(), "What's New")) << "only forced and optional updates show notes";
    blocked.click("Exit Quillmate");
    blocked.finish();
}

TEST(UpdateWindowTest, UpdateDownloadsWithProgressThenStartsTheInstallerAndCloses) {
    FakeServices fake;
    UpdateWindow window(outcome::UpdateAvailable{release(), std::nullopt}, fake.services());
    window.click("Update");
    ASSERT_TRUE(fake.download_started(1));
    // This is the status text shown before the first progress report arrives.
    ASSERT_TRUE(window.shows("Starting download..."));
    auto widgets = window.widgets();
    EXPECT_TRUE(has_widget(widgets, "Downloading update..."));
    // During the download only the first button is disabled and relabelled, and the others can
    // still be clicked.
    EXPECT_EQ(buttons(widgets), (std::vector<std::string>{"!Downloading...", "Skip This Version", "Cancel"}));
    // 1,500,000 of 3,000,000 bytes must read "1.5 MB / 3.0 MB", with the bar's value at 0.50.
    fake.report(1'500'000, 3'000'000);
    ASSERT_TRUE(window.shows("Downloading... 1.5 MB / 3.0 MB"));
    EXPECT_EQ(widget(window.widgets(), "50%").value, "0.50");
    // With a total of zero the text drops the "/ total" part, and the bar keeps its last fraction
    // under the same "50%" label.
    fake.report(2'000'000, 0);  // a server that announces no length
    ASSERT_TRUE(window.shows("Downloading... 2.0 MB"));
    EXPECT_EQ(widget(window.widgets(), "50%").value, "0.50") << "the bar stays without a total";
    fake.end(std::filesystem::path("/tmp/quillmate_update_1_Quillmate-2.0.0-setup.exe"));
    EXPECT_EQ(window.finish(), (UpdateDialogOutcome{UpdateDialogChoice::Update, true}));
    // The launch can come after finish() returns, so the test waits for the count instead of
    // checking it at once.
    ASSERT_TRUE(eventually([&] { return fake.launches == 1; }));
    // launched_path is written under the mutex, so it is read under the mutex too.
    std::lock_guard<std::mutex> lock(fake.mutex);
    EXPECT_EQ(fake.launched_path, std::filesystem::path("/tmp/quillmate_update_1_Quillmate-2.0.0-setup.exe"));
}

TEST(UpdateWindowTest, AFailedDownloadShowsItsErrorAndASecondUpdateDownloadsAgain) {
    FakeServices fake;
    UpdateWindow window(outcome::ForceUpdate{release(), "Required."}, fake.services());
    window.click("Update");
    ASSERT_TRUE(fake.download_started(1));
    fake.end(UpdateError::make(UpdateError::Kind::DownloadFailed, "gone"));
    // Built from the same error, so the expectation follows display()'s wording instead of copying
    // it.
    std::string error = "Download failed: " + UpdateError::make(UpdateError::Kind::DownloadFailed, "gone").display();
    ASSERT_TRUE(window.shows(error));
    window.settle();
    EXPECT_FALSE(has_widget(window.widgets(), "Downloading update..."));
    EXPECT_EQ(buttons(window.widgets()), (std::vector<std::string>{"Update", "Remind Later"}));
    // The warning icon sits on the same row as the error text.
    EXPECT_EQ(widget(window.widgets(), "⚠").y, widget(window.widgets(), error).y);

    window.click("Update");
    ASSERT_TRUE(fake.download_started(2)) << "the retry is a new download";
    EXPECT_TRUE(window.shows(error, false)) << "a new download clears the error";
    window.settle();
    // Closes the window while the second download is still waiting.
    window.click("Remind Later");
    EXPECT_EQ(window.finish(), (UpdateDialogOutcome{UpdateDialogChoice::RemindLater, false}));
    // Ends the download left over from the closed window. The 50 ms sleep gives any launch it
    // could set off time to happen before the count is checked.
    fake.end(std::filesystem::path("/tmp/late.exe"));  // ends unseen
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fake.launches, 0) << "a download that outlives its window starts nothing";
}

TEST(UpdateWindowTest, AnUpdaterThatCannotBeMadeShowsTheErrorAndDownloadsNothing) {
    FakeServices fake;
    fake.updater_fails = true;
    UpdateWindow window(outcome::Blocked{release(), "Blocked."}, fake.services());
    // Update is part of the Blocked row. Here it fails while making the updater, before any
    // download.
    window.click("Update");
    std::string error =
        "Failed to initialize updater: " + UpdateError::make(UpdateError::Kind::Network, "no client").display();
    ASSERT_TRUE(window.shows(error));
    window.settle();
    EXPECT_EQ(fake.downloads, 0);
    window.click("Exit Quillmate");
    EXPECT_EQ(window.finish().choice, UpdateDialogChoice::ExitApp);
}

TEST(UpdateWindowTest, SizesTextsAndDatesFollowTheirRules) {
    // Without an error message the window gets no extra height.
    EXPECT_EQ(error_extra_height(std::nullopt), 0);
    EXPECT_EQ(update_window_size(std::string(90, 'x')).height, 384) << "20 x 2 + 64";
    EXPECT_EQ(update_window_size(std::string(30, 'x')).height, 370) << "20 + 64 is below the floor of 90";
    // 91 characters give 404 against 384 for 90, so one more character crosses a step in the
    // height rule.
    EXPECT_EQ(update_window_size(std::string(91, 'x')).height, 280 + 124);
    EXPECT_EQ(update_window_size(std::nullopt).width, 450);

    // 1,234,567 bytes rounds to 1.2 MB. 50,000 bytes with no total shows as 0.1 MB and drops the
    // total. 999,999 bytes rounds up to 1.0 MB.
    EXPECT_EQ(download_status_text(1'234'567, 10'000'000), "Downloading... 1.2 MB / 10.0 MB");
    EXPECT_EQ(download_status_text(50'000, 0), "Downloading... 0.1 MB");
    EXPECT_EQ(megabytes_text(999'999), "1.0 MB");

    // A full timestamp is cut to its first ten characters, and shorter values pass unchanged. When
    // the tenth byte falls inside a two-byte character, the cut comes before that whole character.
    const std::pair<std::string, std::string> dates[] = {
        {"2026-11-02T10:20:30Z", "2026-11-02"}, {"2026-11-2", "2026-11-2"}, {"2026-11-02", "2026-11-02"},
        {"2026-11-0é", "2026-11-0"}, {"", ""}};
    for (const auto& [given, shown] : dates) EXPECT_EQ(release_date_shown(given), shown) << given;

    // A default state, as a window leaves it when it closes with no button pressed.
    UpdateDialogState closed;
    EXPECT_EQ(dialog_outcome(closed).choice, UpdateDialogChoice::Dismissed) << "closed without a decision";
}

}  // namespace
}  // namespace qm::updater
