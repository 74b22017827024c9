/*
 * Checks the About window in two layers. First, work_out_last_sync and the AboutWindow row helpers
 * are tested as plain functions of stored readings and a fixed now. Then the real window runs on
 * its own thread through AboutRun, while the gui automation helpers read its widgets, click or
 * press keys, before the thread is joined and its result and the window registry are checked. The
 * expected times only hold with both use_utc and kNow.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>

#include "about_window.h"
#include "database.h"
#include "gui/automation.h"
#include "platform/sim/desktop.h"
#include "support/app_data_fixture.h"
#include "support/build_settings.h"
#include "support/gui_session.h"
#include "window_registry.h"

namespace qm {
namespace {

using testing::widget;

constexpr std::int64_t kNow = 1'700'000'000;  // 2023-11-14 22:13:20 UTC

// Sets TZ for the whole process and reloads it with tzset, so local-time formatting gives UTC;
// nothing here restores it, so later tests in the process see UTC too.
void use_utc() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

// Traced from kNow: 59 seconds back shows 10:12:21 PM [59s ago], 60 shows [1m 0s ago], 3600 shows
// [1h 0m 0s ago], and 30 seconds ahead shows its own time but [0s ago]. Signed out gives no text,
// while a missing, non-numeric or out-of-range time gives Never. The status picks the second line
// and colour: an error's own message wins over the generic one, and an absent or unknown status
// shows Unknown.
TEST(AboutWindowModel, LastSyncLineForEachCase) {
    use_utc();
    const std::string at59 = std::to_string(kNow - 59);
    struct Case {
        const char* name;
        LastSyncReadings readings;
        std::optional<std::string> text;
        gui::Colour colour;
    };
    const Case cases[] = {
        {"signed out", {false, at59, "success", {}}, std::nullopt, kSyncUnknownColour},
        {"never attempted", {true, {}, {}, {}}, "Last Sync: Never", kSyncUnknownColour},
        {"not a number", {true, "soon", "success", {}}, "Last Sync: Never", kSyncUnknownColour},
        {"outside the dates", {true, "99999999999999999", "success", {}}, "Last Sync: Never", kSyncUnknownColour},
        {"59 s", {true, at59, "success", {}}, "Last Sync: 2023-11-14 10:12:21 PM [59s ago]\nSuccess", kSyncSuccessColour},
        {"60 s", {true, std::to_string(kNow - 60), "success", {}},
         "Last Sync: 2023-11-14 10:12:20 PM [1m 0s ago]\nSuccess", kSyncSuccessColour},
        {"an hour", {true, std::to_string(kNow - 3600), "conflict", {}},
         "Last Sync: 2023-11-14 09:13:20 PM [1h 0m 0s ago]\nConflict", kSyncConflictColour},
        {"error, no message", {true, at59, "error", ""},
         "Last Sync: 2023-11-14 10:12:21 PM [59s ago]\nSync failed (check network or sign in again)", kSyncErrorColour},
        {"error message", {true, at59, "error", "Network unreachable"},
         "Last Sync: 2023-11-14 10:12:21 PM [59s ago]\nNetwork unreachable", kSyncErrorColour},
        {"no status", {true, at59, {}, {}}, "Last Sync: 2023-11-14 10:12:21 PM [59s ago]\nUnknown", kSyncUnknownColour},
        {"odd status", {true, at59, "paused", {}}, "Last Sync: 2023-11-14 10:12:21 PM [59s ago]\nUnknown",
         kSyncUnknownColour},
        {"in the future", {true, std::to_string(kNow + 30), "success", {}},
         "Last Sync: 2023-11-14 10:13:50 PM [0s ago]\nSuccess", kSyncSuccessColour},
    };
    for (const auto& c : cases) {
        LastSync line = work_out_last_sync(c.readings, kNow);
        EXPECT_EQ(line.text, c.text) << c.name;
        EXPECT_EQ(line.colour, c.colour) << c.name;
    }
}

// With no line the row shows the dash in the unknown colour. Given a line, the leading Last Sync:
// label is cut off, matching the separate label widget the live window shows, and the stored
// colour passes through.
TEST(AboutWindowModel, RowValueDropsThePrefixOrShowsAGreyDash) {
    AboutWindow state;
    EXPECT_EQ(state.row_value(), "\xE2\x80\x94");
    EXPECT_EQ(state.row_colour(), kSyncUnknownColour);
    state.last_sync = "Last Sync: Never";
    EXPECT_EQ(state.row_value(), "Never");
    state.last_sync = "Last Sync: 2023-11-14 10:12:21 PM [59s ago]\nSuccess";
    state.last_sync_colour = kSyncSuccessColour;
    EXPECT_EQ(state.row_value(), "2023-11-14 10:12:21 PM [59s ago]\nSuccess");
    EXPECT_EQ(state.row_colour(), kSyncSuccessColour);
}

// store writes a sign-in token when asked, then each setting; a failed ASSERT inside it returns
// only from the helper, not from the test.
class AboutWindowTest : public testing::AppDataTest {
protected:
    static AuthToken token() {
        AuthToken t;
        t.id_token = "id";
        t.uid = "user-1";
        t.expires_at = 1;  // long expired: only its existence counts
        t.hardware_id = "hw";
        return t;
    }
    static void store(std::initializer_list<std::pair<const char*, const char*>> settings, bool signed_in) {
        auto db = database_handle();
        auto lock = db.lock();
        ASSERT_TRUE(lock.ok());
        if (signed_in) {
            ASSERT_TRUE(store_auth_token(lock->conn(), token()).ok());
        }
        for (const auto& [key, value] : settings) ASSERT_TRUE(set_setting(lock->conn(), key, value).ok());
    }
};

// Settings stored while signed out read back with signed_in false. Once a token exists, the same
// values appear and the absent error message reads as nullopt. A poisoned database lock makes the
// read report signed out rather than fail.
TEST_F(AboutWindowTest, ReadsTheStoredSignInAndSyncSettings) {
    store({{"last_sync_attempt_at", "123"}, {"last_sync_status", "error"}}, false);
    EXPECT_FALSE(read_last_sync().signed_in);
    store({}, true);
    LastSyncReadings readings = read_last_sync();
    EXPECT_TRUE(readings.signed_in);
    EXPECT_EQ(readings.attempt_at, "123");
    EXPECT_EQ(readings.status, "error");
    EXPECT_EQ(readings.error_message, std::nullopt);
    database_handle().poison_for_tests();
    EXPECT_FALSE(read_last_sync().signed_in) << "a failed lock shows no line";
}

// On a 1600 by 900 screen the expected position is (1140, 460): 460 in from the right edge and 440
// up from the bottom, for a 440 by 340 window.
TEST_F(AboutWindowTest, OptionsPlaceTheWindowNearTheNotificationArea) {
    platform::sim::desktop().windows().set_screen_size(1600, 900);
    auto options = about_window_options();
    EXPECT_EQ(options.title, "About Quillmate");
    EXPECT_EQ(options.inner_size.width, 440);
    EXPECT_EQ(options.inner_size.height, 340);
    ASSERT_TRUE(options.position.has_value());
    EXPECT_EQ(*options.position, (platform::Point{1600 - 460, 900 - 440}));
    EXPECT_FALSE(options.resizable);
    ASSERT_TRUE(options.icon.has_value());
    EXPECT_EQ(options.icon->width, 256u);
    EXPECT_TRUE(options.on_create);
}

// show_about_window on its own thread, as the tray's command runs it.
class AboutRun {
public:
    // result_ is declared before thread_, so it exists before the thread can write it. The
    // constructor then blocks until a window with that title is open, so tests can read widgets at
    // once.
    AboutRun() : thread_([this] { result_.emplace(show_about_window()); }) {
        auto opened = gui::wait_for_window("About Quillmate");
        EXPECT_TRUE(opened.ok()) << opened.error().full();
    }
    Result<void> finish() {
        thread_.join();
        return *result_;
    }

private:
    std::optional<Result<void>> result_;
    std::thread thread_;
};

// With nothing stored, the row shows the dash in the unknown colour. The registry holds an About
// entry while the window runs, and Close both ends show_about_window and releases that entry.
TEST_F(AboutWindowTest, ShowsItsTextsAndTheCloseButtonClosesAndReleasesTheRegistry) {
    AboutRun run;
    auto widgets = gui::read_widgets("About Quillmate").value();
    EXPECT_EQ(widget(widgets, "Quillmate").kind, "heading");
    EXPECT_EQ(widget(widgets, "Version: Build v1.0.79").kind, "text");
    EXPECT_EQ(widget(widgets, "Last Sync:").colour, 0x000000FFu);
    EXPECT_EQ(widget(widgets, "\xE2\x80\x94").colour, kSyncUnknownColour.rgba()) << "not signed in";
    EXPECT_EQ(widget(widgets, "Built by Orvex Works").value, build_settings().maker_url);
    EXPECT_EQ(widget(widgets, "Related Links:").kind, "text");
    EXPECT_EQ(widget(widgets, "Close").kind, "button");
    EXPECT_EQ(widget(widgets, "Close").width, 100);
    EXPECT_EQ(widget(widgets, "Close").height, 40);
    EXPECT_TRUE(is_window_open(WindowKind::About));
    EXPECT_EQ(gui::open_windows().at(0).kind, "About");

    ASSERT_TRUE(gui::click("About Quillmate", "Close").ok());
    EXPECT_TRUE(run.finish().ok());
    EXPECT_FALSE(is_window_open(WindowKind::About));
    EXPECT_FALSE(any_window_open());
}

// The link labelled like the heading carries the product address; clicking it hands that address
// to the simulated shell and also ends the window.
TEST_F(AboutWindowTest, ALinkOpensItsAddressAndClosesTheWindow) {
    AboutRun run;
    auto widgets = gui::read_widgets("About Quillmate").value();
    std::string product;
    for (const auto& w : widgets) {
        if (w.kind == "link" && w.label == "Quillmate") product = w.value;
    }
    EXPECT_EQ(product, build_settings().product_url);
    // "Quillmate" is the heading too; the click goes to the link.
    ASSERT_TRUE(gui::click("About Quillmate", "Quillmate").ok());
    EXPECT_TRUE(run.finish().ok());
    EXPECT_EQ(platform::sim::desktop().shell().opened_urls(), std::vector<std::string>{build_settings().product_url});
}

// The test takes the About entry first and stores an attempt time of kNow minus 59 with success,
// so the row reads 59s ago in the success colour. Escape ends the window, but the entry it did not
// register stays open until the test marks it closed.
TEST_F(AboutWindowTest, EscapeClosesWithoutAClickAndAHeldKindIsLeftToItsHolder) {
    auto held = try_open_window(WindowKind::About);  // as the tray registers it before calling
    ASSERT_TRUE(held.has_value());
    use_utc();
    manual_clock().set_wall(from_unix_seconds(kNow));
    store({{"last_sync_attempt_at", "1699999941"}, {"last_sync_status", "success"}}, true);
    AboutRun run;
    auto widgets = gui::read_widgets("About Quillmate").value();
    auto row = widget(widgets, "2023-11-14 10:12:21 PM [59s ago]\nSuccess");
    EXPECT_EQ(row.colour, kSyncSuccessColour.rgba());
    ASSERT_TRUE(gui::press_key("About Quillmate", gui::Key::Escape).ok());
    EXPECT_TRUE(run.finish().ok());
    EXPECT_TRUE(is_window_open(WindowKind::About)) << "the tray's entry is the tray's to release";
    mark_window_closed(*held);
}

}  // namespace
}  // namespace qm
