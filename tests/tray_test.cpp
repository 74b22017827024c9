// The tray: the menu's rows against the simulated tree, the icon and its fallbacks, rebuilds, and
// the local commands through the main loop.

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "app_icon.h"
#include "autostart.h"
#include "config.h"
#include "database.h"
#include "gui/automation.h"
#include "hook.h"
#include "shutdown.h"
#include "platform/sim/control_commands.h"
#include "platform/sim/control_socket.h"
#include "platform/sim/desktop.h"
#include "support/app_data_fixture.h"
#include "support/control_client.h"
#include "support/startup_fixture.h"
#include "tray.h"
#include "window_registry.h"

namespace qm {
namespace {

using platform::sim::SimTrayItem;
using platform::sim::TrayItemKind;
using std::chrono::seconds;

// All tests share the one simulated desktop, so failures set on its tray must be cleared before a
// test ends.
platform::sim::SimTray& sim_tray() { return platform::sim::desktop().tray(); }

// One line per entry: the label, " [x]" or " [ ]" for check items, " -" when disabled; children
// indented by two blanks.
void render(const std::vector<SimTrayItem>& items, int depth, std::string& out) {
    for (const auto& item : items) {
        out += std::string(depth * 2, ' ');
        // A separator prints as three dashes and its children are skipped.
        if (item.kind == TrayItemKind::Separator) {
            out += "---\n";
            continue;
        }
        out += item.label;
        // The check mark comes before the disabled mark, as in "Enabled [ ] -".
        if (item.kind == TrayItemKind::Check) out += item.checked ? " [x]" : " [ ]";
        if (!item.enabled) out += " -";
        out += "\n";
        render(item.children, depth + 1, out);
    }
}

std::string rendered_menu() {
    std::string out;
    render(sim_tray().items(), 0, out);
    return out;
}

// ---- The menu's rows ----

const std::string kPinAndFolder =
    "  Start with Windows [ ]\n"
    "  PIN Management\n"
    "    Change PIN\n"
    "    Reset PIN\n"
    "  Open Config Folder\n";
// The Options submenu shown when signed out has no cloud rows. Its children are indented one level
// under the Options row.
const std::string kOptionsSignedOut =
    "Options\n"
    "  Export Triggers...\n"
    "  Import Triggers...\n"
    "  ---\n" + kPinAndFolder;
// The status row is always disabled, which is why it ends with " -".
const std::string kTail =
    "Check for Updates\n"
    "About ..\n"
    "Status: Sign-In Required -\n"
    "Exit\n";
// Define Triggers is disabled when signed out, while both toggles show the checked state of the
// default inputs.
const std::string kSignedOutTop = "Enabled [x]\nShow Pop-Up [x]\nDefine Triggers -\n---\n";

// Default inputs: signed out, no window open, both toggles on, startup off.
TrayMenuInputs signed_out() { return {}; }
// Inverts every toggle of the defaults, so each check mark in the signed-in menu differs from the
// signed-out one.
TrayMenuInputs signed_in() {
    TrayMenuInputs in;
    in.account = {std::string("a@b.c"), true};
    in.expansion_enabled = false;
    in.show_popup = false;
    in.startup_enabled = true;
    return in;
}
// Copies the inputs and applies one change, so each case starts from an untouched base.
TrayMenuInputs with(TrayMenuInputs in, void (*change)(TrayMenuInputs&)) {
    change(in);
    return in;
}

// Each case builds the menu into the simulated tray and compares the rendered text.
TEST(TrayMenu, RowsForEachState) {
    struct Case {
        const char* name;
        TrayMenuInputs inputs;
        std::string menu;
    };
    const Case cases[] = {
        {"signed out", signed_out(),
         kSignedOutTop + kOptionsSignedOut + "---\nSign in / Sign up\n---\n" + kTail},
        {"signed in", signed_in(),
         "Enabled [ ]\nShow Pop-Up [ ]\nDefine Triggers\n---\n"
         "Options\n  Backup Triggers to Cloud\n  Manage Cloud Backups\n  ---\n"
         "  Export Triggers...\n  Import Triggers...\n  ---\n  Start with Windows [x]\n"
         "  PIN Management\n    Change PIN\n    Reset PIN\n  Open Config Folder\n---\n"
         "Account\n  Account Dashboard\n  ---\n  Manage Cloud Triggers\n  ---\n  \tSign out a@b.c\n---\n"
         "Check for Updates\nAbout ..\nStatus: Signed In (a@b.c) -\nExit\n"},
        {"a window open",
         with(signed_out(), [](TrayMenuInputs& in) { in.no_window_open = false; in.about_open = true; }),
         "Enabled [ ] -\nShow Pop-Up [x] -\nDefine Triggers -\n---\n"
         "Options -\n  Export Triggers... -\n  Import Triggers... -\n  ---\n  Start with Windows [ ] -\n"
         "  PIN Management -\n    Change PIN -\n    Reset PIN -\n  Open Config Folder -\n---\n"
         "Sign in / Sign up -\n---\nCheck for Updates -\nAbout .. -\nStatus: Sign-In Required -\nExit -\n"},
        {"signed in, editor open", with(signed_in(), [](TrayMenuInputs& in) { in.editor_open = true; }), ""},
        {"one conflict", with(signed_out(), [](TrayMenuInputs& in) { in.pending_conflicts = 1; }),
         kSignedOutTop + kOptionsSignedOut + "---\nResolve Conflict (1 pending)\nSign in / Sign up\n---\n" + kTail},
        {"three conflicts, window open",
         with(signed_out(), [](TrayMenuInputs& in) { in.pending_conflicts = 3; in.conflicts_open = true; }),
         kSignedOutTop + kOptionsSignedOut + "---\nResolve Conflicts (3 pending) -\nSign in / Sign up\n---\n" + kTail},
        {"update offered", with(signed_out(), [](TrayMenuInputs& in) { in.offered_update = "1.0.80"; }),
         kSignedOutTop + kOptionsSignedOut + "---\nSign in / Sign up\n---\nUpdate Available (v1.0.80)\n" + kTail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrayMenuItems items;
        ASSERT_TRUE(build_tray_menu_from(items, c.inputs).ok());
        std::string menu = rendered_menu();
        if (c.menu.empty()) {
            EXPECT_NE(menu.find("Define Triggers -\n"), std::string::npos) << menu;
        } else {
            EXPECT_EQ(menu, c.menu);
        }
        // An item id for the update row is registered only when an update is offered.
        EXPECT_EQ(items.item_ids.count(TrayCommand::UpdateAvailable), c.inputs.offered_update ? 1u : 0u);
    }
}

// A stored release with the given version member and every other required key.
std::string release(const std::string& version_member) {
    // The version member goes first, so a case can add extra members after it.
    return "{" + version_member +
           R"(,"downloadUrl":"https://x/q.exe","sha256Checksum":"ab","signatureType":"authenticode",)"
           R"("releaseDate":"2026-01-01","changelog":"c"})";
}

// Nothing is offered for a missing, empty or unparsable record, for a numeric version, for 1.0.79,
// or for a record lacking the other keys. Any other version string is offered exactly as stored,
// including an older one or one with a trailing space, and extra members are ignored.
TEST(TrayMenu, OfferedUpdateNeedsAnotherVersionInAValidRecord) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<std::string> offered;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"{not json", std::nullopt},
        {release(R"("version":79)"), std::nullopt},
        {release(R"("version":"1.0.79")"), std::nullopt},
        {release(R"("version":"1.0.78","notes":"x")"), "1.0.78"},
        {release(R"("version":"1.0.79 ")"), "1.0.79 "},
        {R"({"version":"1.0.78"})", std::nullopt},  // not a whole release
    };
    for (const auto& c : cases)
        EXPECT_EQ(offered_update_version(c.stored), c.offered) << c.stored.value_or("(none)");
}

// ---- The account status ----

class TrayAccount : public testing::AccountTest {};

// A token that has not expired counts as signed in even after 40 days. An expired one counts only
// with a refresh token and a session of 10 days, not 31. A token expiring in 0 seconds already
// counts as expired.
TEST_F(TrayAccount, SignInRuleAtItsBoundaries) {
    constexpr std::int64_t kDay = 86'400;
    struct Case {
        const char* name;
        std::int64_t expires_in;
        std::string refresh;
        std::int64_t age;
        bool signed_in;
    };
    const Case cases[] = {
        {"valid token, old session", 3600, "", 40 * kDay, true},
        {"expired, refresh, 10 days", -kDay, "r", 10 * kDay, true},
        {"expired, no refresh, 10 days", -kDay, "", 10 * kDay, false},
        {"expired, refresh, 31 days", -kDay, "r", 31 * kDay, false},
        {"expires this second", 0, "", kDay, false},
    };
    // With nothing stored, the status is signed out.
    EXPECT_FALSE(account_status().signed_in) << "nothing stored";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthToken token = sign_in(c.expires_in, c.refresh);
        // Moves the session's start back by the case's age.
        token.created_at = now() - c.age;
        token.uid = c.name;  // a new account: the store keeps the first creation time of one
        store(token);
        AccountStatus status = account_status();
        EXPECT_EQ(status.signed_in, c.signed_in);
        EXPECT_EQ(status.email, c.signed_in ? std::optional<std::string>("user@example.com") : std::nullopt);
    }
    // When the database cannot be read, the status is signed out, not an error.
    database_handle().poison_for_tests();
    EXPECT_FALSE(account_status().signed_in);
    EXPECT_EQ(status_line_text(account_status()), "Status: Sign-In Required");
}

// ---- The icon ----

TEST(TrayIcon, EmbeddedIconIsScaledAndABadOneGivesTheGradient) {
    // The embedded icon is scaled to 32 by 32 RGBA, which is 4096 bytes.
    auto embedded = tray_icon_image(app_icon_ico());
    ASSERT_TRUE(embedded.ok()) << embedded.error().full();
    EXPECT_EQ(embedded->width, 32u);
    EXPECT_EQ(embedded->rgba.size(), 32u * 32u * 4u);

    const std::uint8_t garbage[] = {1, 2, 3};
    // Three bytes are not an image, so tray_icon_image gives the gradient and still reports
    // success.
    auto gradient = tray_icon_image(garbage);
    ASSERT_TRUE(gradient.ok());
    auto pixel = [&](int x, int y) {
        const std::uint8_t* p = &gradient->rgba[(y * 32 + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    // Red and green stay at 50 and 150 with full alpha, while blue rises from 0 at the top-left to
    // 247 at the bottom-right.
    EXPECT_EQ(pixel(0, 0), (std::vector<int>{50, 150, 0, 255}));
    EXPECT_EQ(pixel(3, 2), (std::vector<int>{50, 150, 19, 255}));
    EXPECT_EQ(pixel(31, 31), (std::vector<int>{50, 150, 247, 255}));
    // The embedded icon did not fall back to the gradient.
    EXPECT_NE(embedded->rgba, gradient->rgba);
}

TEST(TrayIcon, WhiteFallbackOnlyWhenThePixelsMakeNoIcon) {
    // Only the first image creation fails, so the all-white fallback icon is made, and the warning
    // names the failure.
    sim_tray().fail_images(1, "no bitmap");
    ::testing::internal::CaptureStderr();
    platform::TrayImage image = tray_icon_or_fallback();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Warning: Failed to load icon: Failed to create icon: no bitmap. Using default.\n");
    EXPECT_EQ(image.rgba, std::vector<std::uint8_t>(32 * 32 * 4, 255));
}

TEST(TrayIconDeathTest, NoFallbackEndsTheProcess) {
    // The failure is set inside the death statement, so only the child process that runs it sees
    // it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            sim_tray().fail_images(2, "no bitmap");
            (void)tray_icon_or_fallback();
        },
        "CRITICAL: Failed to create fallback icon: no bitmap\nFailed to create fallback icon - application cannot "
        "continue");
}

// ---- Rebuild requests ----

class MenuRebuildRequest : public testing::AppDataTest {
protected:
    // Reads the flag under the database lock. The dereference expects the read to succeed.
    std::optional<std::string> stored() {
        auto lock = database_handle().lock();
        return *get_setting(lock->conn(), "menu_rebuild_needed");
    }
};

TEST_F(MenuRebuildRequest, SetsTheFlagFromAnyThread) {
    {
        // The flag starts as "false", so a "true" at the end can only come from the requests.
        auto lock = database_handle().lock();
        ASSERT_TRUE(set_setting(lock->conn(), "menu_rebuild_needed", "false"));
    }
    std::vector<std::thread> threads;
    // Four concurrent requests must leave the flag set without any of them failing.
    for (int i = 0; i < 4; ++i) threads.emplace_back([] { request_menu_rebuild(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(stored(), "true");
}

TEST_F(MenuRebuildRequest, PoisonedLockIsIgnoredSilently) {
    database_handle().poison_for_tests();
    ::testing::internal::CaptureStderr();
    // A poisoned lock drops the request and prints nothing.
    request_menu_rebuild();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// ---- Through start-up and the main loop ----

class TrayLoop : public testing::StartupTest {
protected:
    // Ids come from the current menu, and a rebuild replaces them.
    static std::string id_of(TrayCommand command) { return tray_menu_items().item_ids.at(command); }
    void click(std::string_view label) { ASSERT_TRUE(sim_tray().click(label).ok()) << label; }
    // A missing row counts as unchecked.
    static bool check_mark(std::string_view label) {
        auto items = sim_tray().items();
        const SimTrayItem* item = platform::sim::find_tray_item(items, label);
        return item && item->checked;
    }
};

TEST_F(TrayLoop, StartUpShowsTheIconAndARebuildShowsTheNewOneBeforeDroppingTheOld) {
    start();
    EXPECT_EQ(sim_tray().tooltip(), "Quillmate");
    // Start-up shows one icon with the tooltip.
    EXPECT_EQ(sim_tray().icon_history(), (std::vector<std::string>{"shown 1"}));
    const std::string old_enabled = id_of(TrayCommand::Enabled);
    build_tray_menu(tray_menu_items());
    // A rebuild shows the new icon before removing the old one, so the tray always has an icon. It
    // also issues new ids.
    EXPECT_EQ(sim_tray().icon_history(), (std::vector<std::string>{"shown 1", "shown 2", "removed 1"}));
    EXPECT_NE(id_of(TrayCommand::Enabled), old_enabled);

    // An event of the older menu changes nothing.
    sim_tray().deliver_event(old_enabled);
    EXPECT_EQ(pass(), PassEnd::Continue);
    EXPECT_TRUE(hook_state_handle()->lock()->enabled);
    EXPECT_TRUE(check_mark("Enabled"));
}

TEST_F(TrayLoop, AFailedRebuildKeepsTheOldMenu) {
    start();
    const auto ids = tray_menu_items().item_ids;
    // Making the last row fail mid-build shows that a partial menu never replaces the current one.
    sim_tray().fail_append("Exit", "no room");
    ::testing::internal::CaptureStderr();
    build_tray_menu(tray_menu_items());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to rebuild tray menu: no room\n");
    // No new icon was shown and the old ids remain.
    EXPECT_EQ(sim_tray().icon_history(), (std::vector<std::string>{"shown 1"}));
    EXPECT_EQ(tray_menu_items().item_ids, ids);
    // Clears the failure for the shared desktop.
    sim_tray().fail_append(std::nullopt);
}

TEST_F(TrayLoop, AnIconThatCannotBeMadeEndsStartUp) {
    // The tray's error message becomes start_up's error unchanged.
    sim_tray().fail_icons("Shell_NotifyIconW failed");
    auto started = start_up();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message(), "Shell_NotifyIconW failed");
    sim_tray().fail_icons(std::nullopt);
}

TEST_F(TrayLoop, TwoRequestsInOneSnapshotPeriodGiveOneRebuild) {
    start();
    (void)pass();
    // Both requests fall in one period, so the two later passes rebuild once and then clear the
    // flag.
    request_menu_rebuild();
    request_menu_rebuild();
    (void)pass_after(seconds(30));
    (void)pass_after(seconds(30));
    EXPECT_EQ(sim_tray().icon_history(), (std::vector<std::string>{"shown 1", "shown 2", "removed 1"}));
    EXPECT_FALSE(menu_rebuild_requested());
}

TEST_F(TrayLoop, TogglesFlipTheEngineSaveAndSetTheirMark) {
    start();
    struct Case {
        const char* label;
        bool (*read)(const Config&);
    };
    const Case cases[] = {
        {"Enabled", [](const Config& c) { return c.enabled; }},
        {"Show Pop-Up", [](const Config& c) { return c.show_popup; }},
    };
    // Both toggles start on, so the first click turns each off and the second turns it back on.
    // Each change shows in the engine's config, in the saved config and in the check mark.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (bool expected : {false, true}) {
            click(c.label);
            EXPECT_EQ(pass(), PassEnd::Continue);
            EXPECT_EQ(c.read(hook_state_handle()->lock()->config), expected);
            auto saved = load_or_migrate_config();
            ASSERT_TRUE(saved.ok());
            EXPECT_EQ(c.read(*saved), expected);
            EXPECT_EQ(check_mark(c.label), expected);
        }
    }
    EXPECT_TRUE(hook_state_handle()->lock()->enabled);
}

TEST_F(TrayLoop, QueuedClicksRunOnePerPassAndAFailedSaveOnlyWarns) {
    start();
    // Both clicks are queued before a pass, and each pass handles only one, so after the first
    // pass Enabled is off.
    click("Enabled");
    click("Enabled");
    (void)pass();
    EXPECT_FALSE(hook_state_handle()->lock()->enabled);
    // The second click's save hits a poisoned database. It only warns, and the toggle still
    // applies in memory.
    database_handle().poison_for_tests();
    ::testing::internal::CaptureStderr();
    (void)pass();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "Warning: Failed to save config after toggling enabled state: "),
              std::string::npos);
    EXPECT_TRUE(hook_state_handle()->lock()->enabled) << "the toggle stands in memory";
}

TEST_F(TrayLoop, StartWithWindowsRoundTrip) {
    start();
    // Each click flips the startup state and its mark.
    click("Start with Windows");
    (void)pass();
    EXPECT_TRUE(is_startup_enabled());
    EXPECT_TRUE(check_mark("Start with Windows"));
    click("Start with Windows");
    (void)pass();
    EXPECT_FALSE(is_startup_enabled());
    EXPECT_FALSE(check_mark("Start with Windows"));

    // A failed shortcut save leaves startup off and reports the failure in a toast.
    desktop().shell().fail_shortcut_step(platform::sim::ShortcutStep::Save, "disk full");
    click("Start with Windows");
    (void)pass();
    EXPECT_FALSE(check_mark("Start with Windows"));
    ASSERT_TRUE(shown_toast().has_value());
    EXPECT_EQ(shown_toast()->rfind("Failed to launch add startup operation: ", 0), 0u) << *shown_toast();
}

TEST_F(TrayLoop, OpenConfigFolderOpensTheFolderOfConfigJson) {
    start();
    click("Open Config Folder");
    (void)pass();
    // Exactly one folder is opened, the config directory.
    EXPECT_EQ(desktop().shell().opened_folders(), (std::vector<std::filesystem::path>{config_dir()}));

    // A failure to open the folder is printed, not shown as a toast. It is cleared again for the
    // shared desktop.
    desktop().shell().set_open_failure("no file manager");
    ::testing::internal::CaptureStderr();
    click("Open Config Folder");
    (void)pass();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to spawn explorer process: no file manager\n");
    desktop().shell().set_open_failure(std::nullopt);
}

TEST_F(TrayLoop, AboutDisablesTheMenuWhileOpenAndASecondOneIsRefused) {
    start();
    std::string menu_while_open;
    // The pass that handles About only returns once the window closes. So this thread waits for
    // the window, snapshots the menu while it is open, and closes it.
    std::thread user([&] {
        ASSERT_TRUE(gui::wait_for_window("About Quillmate").ok());
        menu_while_open = rendered_menu();
        EXPECT_TRUE(gui::click("About Quillmate", "Close").ok());
    });
    click("About ..");
    (void)pass();
    user.join();
    EXPECT_NE(menu_while_open.find("About .. -\n"), std::string::npos) << menu_while_open;
    EXPECT_NE(menu_while_open.find("Exit -\n"), std::string::npos);
    EXPECT_EQ(menu_while_open.rfind("Enabled [ ] -\n", 0), 0u) << "unchecked while a window is open";
    EXPECT_FALSE(is_window_open(WindowKind::About));
    // Closing the window rebuilds the menu with its rows enabled and Enabled checked again.
    EXPECT_NE(rendered_menu().find("About ..\n"), std::string::npos) << "rebuilt once closed";
    EXPECT_EQ(rendered_menu().rfind("Enabled [x]\n", 0), 0u) << "the mark is back";

    // A second About while one is open is refused with a toast and opens nothing.
    WindowId held = register_window(WindowKind::About);
    sim_tray().deliver_event(id_of(TrayCommand::About));
    (void)pass();
    EXPECT_EQ(shown_toast(), "The About window is already open. Please close it first.");
    EXPECT_EQ(open_window_count(), 1u);
    mark_window_closed(held);
}

TEST_F(TrayLoop, ExitEndsTheLoopAndTheShutdownDropsTheIcon) {
    start();
    click("Exit");
    // Exit ends the loop with Shutdown. The shutdown that follows removes the tray icon.
    EXPECT_EQ(pass(), PassEnd::Shutdown);
    EXPECT_TRUE(shutdown_requested());
    ASSERT_TRUE(shut_down(loop().initiator).ok());
    EXPECT_EQ(sim_tray().shown_icon_count(), 0u);
}

// ---- Through the control socket ----

class TraySocket : public TrayLoop {
protected:
    using Json = nlohmann::json;
    void SetUp() override {
        TrayLoop::SetUp();
        // The socket lives in the test's temp folder. Its handler drives the shared simulated
        // desktop, as a real control connection would.
        path_ = temp_folder() / "control.sock";
        auto opened = platform::sim::ControlSocket::listen(path_, platform::sim::control_line_handler(desktop()));
        ASSERT_TRUE(opened.ok()) << opened.error().full();
        socket_ = std::move(opened).value();
    }
    // Sends the request from another connection while this (main) thread runs loop passes, as the
    // program does, until the answer is in.
    Json request(const Json& request) {
        // The client runs on its own connection and thread. A failed connect turns into an error
        // answer, so the loop below still ends.
        auto answer = std::async(std::launch::async, [&] {
            testing::ControlClient client;
            if (!client.connect(path_)) return Json{{"ok", false}, {"error", "no connection"}};
            return client.request(request);
        });
        while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) (void)pass();
        return answer.get();
    }
    // Searches depth-first through each item's children and returns the first item whose label
    // matches.
    static const Json* find(const Json& items, const std::string& label) {
        for (const auto& item : items) {
            if (item["label"] == label) return &item;
            if (const Json* inner = find(item["children"], label)) return inner;
        }
        return nullptr;
    }

    std::filesystem::path path_;
    std::unique_ptr<platform::sim::ControlSocket> socket_;
};

TEST_F(TraySocket, TrayListsTheTreeAndClicksAnswerOnceTheCommandRan) {
    start();
    Json tree = request({{"cmd", "tray"}});
    ASSERT_EQ(tree["ok"], true) << tree.dump();
    const Json* enabled = find(tree["items"], "Enabled");
    ASSERT_NE(enabled, nullptr);
    // Each item reports its id, kind, label, enabled and checked state, and its children.
    EXPECT_EQ(*enabled, (Json{{"id", id_of(TrayCommand::Enabled)}, {"kind", "check"}, {"label", "Enabled"},
                              {"enabled", true}, {"checked", true}, {"children", Json::array()}}));
    EXPECT_EQ((*find(tree["items"], "Options"))["children"][0]["label"], "Export Triggers...");

    // Each click answer arrives only after the command ran, so the engine state and the next
    // listing already show the toggle.
    for (bool expected : {false, true}) {
        EXPECT_EQ(request({{"cmd", "tray_click"}, {"label", "Enabled"}}), (Json{{"ok", true}}));
        EXPECT_EQ(hook_state_handle()->lock()->enabled, expected) << "answered after the command ran";
        EXPECT_EQ((*find(request({{"cmd", "tray"}})["items"], "Enabled"))["checked"], expected);
    }
    Json refused = request({{"cmd", "tray_click"}, {"label", "Define Triggers"}});
    // Clicking a disabled item is refused, and so is an unknown id.
    EXPECT_EQ(refused["error"], "The tray item 'Define Triggers' is disabled");
    EXPECT_EQ(request({{"cmd", "tray_click"}, {"id", "nope"}})["error"], "No tray item 'nope'");
}

TEST_F(TraySocket, AClickThatOpensAWindowAnswersOnceItClosed) {
    start();
    std::promise<Json> seen;
    // A second connection lists the windows while About is open, then closes it through the ui
    // command. If it cannot connect or the window never appears, it passes an empty value so the
    // wait below does not hang.
    std::thread user([&] {
        testing::ControlClient second;
        if (!second.connect(path_) || !gui::wait_for_window("About Quillmate").ok()) {
            seen.set_value(Json());
            return;
        }
        Json windows = second.request({{"cmd", "windows"}});
        (void)second.request({{"cmd", "ui"}, {"title", "About Quillmate"}, {"action", "click"}, {"label", "Close"}});
        seen.set_value(windows);
    });
    Json answer = request({{"cmd", "tray_click"}, {"id", id_of(TrayCommand::About)}});
    user.join();
    // The first request is answered only after the window it opened has closed.
    EXPECT_EQ(answer, (Json{{"ok", true}}));
    Json windows = seen.get_future().get();
    EXPECT_EQ(windows["windows"], Json::array({Json{{"title", "About Quillmate"}, {"kind", "About"}}}))
        << windows.dump();
    EXPECT_FALSE(is_window_open(WindowKind::About));
}

}  // namespace
}  // namespace qm
