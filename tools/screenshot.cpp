// Opens one of the program's windows with sample data on a real display and writes its pixels as
// a PNG: quillmate_screenshot WINDOW OUT.png (WINDOW: about, first-run, import, import-merge,
// triggers, triggers-gate, pin-setup, pin-change, pin-reset, pin-reset-tray,
// update-blocked, update-rollback, update-force, update-available, update-maintenance, update-none).
// QM_SCREENSHOT_THEME=light|dark picks the theme the window reads.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <stb_image_write.h>

#include "about_window.h"
#include "first_run_window.h"
#include "import_dialog.h"
#include "pin_reset_windows.h"
#include "pin_windows.h"
#include "platform/sim/desktop.h"
#include "gui/automation.h"
#include "gui/window.h"
#include "hardware_id.h"
#include "support/clock.h"
#include "theme_detection.h"
#include "triggers_editor.h"
#include "updater/update_window.h"

namespace {

using qm::Result;

// Holds what main needs for one window: the options and the per-frame function handed to
// run_window, and how to dismiss the window by its title once it has been captured.
struct Sample {
    qm::gui::WindowOptions options;
    qm::gui::FrameFunction frame;
    // The default presses Escape; samples whose windows close on a button replace it with a click
    // on that button's label.
    std::function<void(const std::string& title)> close = [](const std::string& title) {
        (void)qm::gui::press_key(title, qm::gui::Key::Escape);
    };
};

// The import window for a file of 3 triggers and a store of 5, in one mode.
Sample import_sample(qm::ImportMode mode) {
    // The state is built for a file of 3 triggers and a store of 5, and the mode is written
    // through the state's lock before the app is created from it.
    auto state = qm::make_import_dialog_state(3, 5);
    (*state->lock())->mode = mode;
    // The app lives in a shared_ptr so the frame lambda, which run_window takes over, keeps one
    // app alive and updates it on every frame.
    auto app = std::make_shared<qm::ImportDialogApp>(qm::create_import_dialog_app(state));
    auto options = qm::import_dialog_options();
    // Merge mode needs the larger merge size; any other mode keeps the dialog's default options.
    if (mode == qm::ImportMode::Merge) options.inner_size = qm::kImportMergeSize;
    app->last_mode = mode;
    return Sample{options, [app](qm::gui::Frame& f) { qm::import_dialog_update(f, *app); },
                  [](const std::string& title) { (void)qm::gui::click(title, "Cancel"); }};
}

// A window whose state is made fresh and that closes on its "Cancel".
template <typename App>
Sample cancellable(qm::gui::WindowOptions options, App initial, void (*update)(qm::gui::Frame&, App&)) {
    // The initial App is moved into shared storage once, so every frame updates the same instance;
    // update is a plain function pointer captured beside it.
    auto app = std::make_shared<App>(std::move(initial));
    return Sample{std::move(options), [app, update](qm::gui::Frame& f) { update(f, *app); },
                  [](const std::string& title) { (void)qm::gui::click(title, "Cancel"); }};
}

// Returns nullopt for any name it does not list, and sample() passes that on so main can report an
// unknown window.
std::optional<Sample> pin_sample(const std::string& name) {
    if (name == "pin-setup") return cancellable(qm::pin_setup_options(), qm::PinSetupApp{}, qm::pin_setup_update);
    if (name == "pin-change") return cancellable(qm::change_pin_options(), qm::ChangePinApp{}, qm::change_pin_update);
    if (name == "pin-reset")
        return cancellable(qm::pin_management_options(), qm::PinManagementApp{}, qm::pin_management_update);
    if (name == "pin-reset-tray") {
        qm::PinResetApp app;
        // The tray variant is captured with sensitive triggers present.
        app.has_sensitive_triggers = true;
        return cancellable(qm::pin_reset_options(), std::move(app), qm::pin_reset_update);
    }
    return std::nullopt;
}

// The editor with a few rows (one sensitive), or at its verification gate.
Sample triggers_sample(bool gate) {
    // Rows are appended straight into the app, each taking the next row key so no two rows share
    // one; five rows end up in it.
    auto app = std::make_shared<qm::TriggersEditorApp>(qm::database_handle());
    const char* rows[][2] = {{"addr", "221B Baker Street\nLondon NW1 6XE"}, {"brb", "be right back"},
                             {"omw", "On my way!"}, {"sig", "Kind regards,\nAlex"}};
    for (const auto& [trigger, replacement] : rows)
        app->rows.push_back({std::nullopt, trigger, replacement, false, 0, std::nullopt, app->next_row_key++});
    // The true in this row, absent from the four above, makes it the sensitive one.
    app->rows.push_back({std::nullopt, "wifi", "correct horse battery staple", true, 0, std::nullopt, app->next_row_key++});
    // With gate true the editor is shown at its verification gate.
    app->needs_pin_verification = gate;
    app->save_focus_given = true;  // the picture shows the window at rest
    return Sample{qm::triggers_window_options(), [app](qm::gui::Frame& f) { qm::triggers_editor_update(f, *app); },
                  [](const std::string& title) { (void)qm::gui::click(title, "Cancel"); }};
}

// Builds the release shared by the update outcomes; the blocked and rollback samples take a copy
// and then change fields.
qm::updater::UpdateInfo sample_release() {
    qm::updater::UpdateInfo info;
    info.version = "1.1.0";
    info.download_url = "https://example.invalid/Quillmate-1.1.0-setup.exe";
    info.sha256_checksum = std::string(64, '0');
    info.signature_type = "authenticode";
    info.file_size = 18'432'000;
    info.release_date = "2026-11-02T09:00:00Z";
    info.changelog = "Faster expansion and fixes";
    info.release_notes = qm::updater::ReleaseNotes{
        std::vector<std::string>{"Triggers expand faster in large documents"},
        std::vector<std::string>{"The pop-up no longer flickers on a second screen"},
        std::vector<std::string>{"Stored sign-ins are checked more strictly"}, std::nullopt, std::nullopt};
    return info;
}

// The update window for one outcome; the button named closes it.
std::optional<Sample> update_sample(const std::string& outcome) {
    namespace u = qm::updater;
    // Pairs the chosen outcome with the label of the button that closes its window; an outcome not
    // listed leaves it empty.
    std::optional<std::pair<u::UpdateCheckResult, std::string>> chosen;
    if (outcome == "blocked") {
        u::UpdateInfo info = sample_release();
        info.is_critical = true;
        info.security_advisory = "Fixes a flaw in the handling of shared triggers.";
        chosen.emplace(u::outcome::Blocked{info, "Your version (1.0.79) has a critical security vulnerability and "
                                                 "cannot be used. Please update immediately."},
                       "Exit Quillmate");
    } else if (outcome == "rollback") {
        u::UpdateInfo info = sample_release();
        // The rollback target has a lower version than the sample release's 1.1.0.
        info.version = "1.0.78";
        chosen.emplace(u::outcome::ForceRollback{info, "A critical issue has been detected. Please rollback to a safe version."},
                       "Remind Later");
    } else if (outcome == "force") {
        chosen.emplace(u::outcome::ForceUpdate{sample_release(), "Version 1.1.0 is required to continue using Quillmate."},
                       "Remind Later");
    } else if (outcome == "available") {
        chosen.emplace(u::outcome::UpdateAvailable{sample_release(), std::nullopt}, "Cancel");
    } else if (outcome == "maintenance") {
        chosen.emplace(u::outcome::Maintenance{"Update service is temporarily unavailable. Please try again later.", 6},
                       "OK");
    } else if (outcome == "none") {
        chosen.emplace(u::outcome::NoUpdate{24}, "OK");
    }
    // An unknown outcome, such as update-foo reaching here as foo, ends with nullopt.
    if (!chosen) return std::nullopt;
    auto state = u::make_update_dialog_state(chosen->first, u::real_update_dialog_services());
    auto app = std::make_shared<u::UpdateDialogApp>(u::create_update_dialog_app(state));
    // The window options depend on the outcome. The button label is copied into the close lambda
    // because chosen is destroyed on return.
    return Sample{u::update_dialog_options(chosen->first), [app](qm::gui::Frame& f) { u::update_dialog_window_update(*app, f); },
                  [button = chosen->second](const std::string& title) { (void)qm::gui::click(title, button); }};
}

// Writes AppsUseLightTheme into the simulated desktop's registry: light gives 1, and any other
// value, dark included, gives 0. When the variable is unset, nothing is written.
void apply_theme_choice() {
    const char* theme = std::getenv("QM_SCREENSHOT_THEME");
    if (!theme) return;
    qm::platform::sim::desktop().registry().put_dword(qm::platform::RegistryRoot::CurrentUser,
        "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", "AppsUseLightTheme",
        std::string_view(theme) == "light" ? 1 : 0);
}

// Dispatches on the window name; names not handled here fall through to pin_sample, which returns
// nullopt for anything it does not know.
std::optional<Sample> sample(const std::string& name) {
    if (name == "about") {
        auto state = std::make_shared<qm::AboutWindow>();
        state->version = qm::app_version();
        // The reading's time is computed anew on each call, so it stays 125 seconds behind the
        // clock whenever it is read.
        state->read = [] {
            return qm::LastSyncReadings{true, std::to_string(qm::unix_now() - 125), "success", std::nullopt};
        };
        return Sample{qm::about_window_options(), [state](qm::gui::Frame& f) { qm::about_window_update(f, *state); }};
    }
    if (name == "first-run") {
        auto state = std::make_shared<qm::FirstRunWindow>();
        state->icon = qm::load_window_icon();
        return Sample{qm::first_run_window_options(state->icon),
                      [state](qm::gui::Frame& f) { qm::first_run_window_update(f, *state); }};
    }
    if (name == "import") return import_sample(qm::ImportMode::ClearAndImport);
    if (name == "import-merge") return import_sample(qm::ImportMode::Merge);
    if (name == "triggers") return triggers_sample(false);
    if (name == "triggers-gate") return triggers_sample(true);
    // substr(7) strips the seven characters of update-, so update-none passes none.
    if (name.starts_with("update-")) return update_sample(name.substr(7));
    return pin_sample(name);
}

Result<qm::RgbaImage> capture(const std::string& title) {
    // When the title never appears, wait_for_window's error is returned unchanged.
    if (auto opened = qm::gui::wait_for_window(title); !opened) return opened.error();
    (void)qm::gui::capture_window(title);  // let the layout settle over a frame or two
    return qm::gui::capture_window(title);
}

}  // namespace

int main(int argc, char** argv) {
    // Anything other than exactly two arguments prints the usage and exits with 2, as an unknown
    // window name does below.
    if (argc != 3) {
        fmt::print(stderr, "usage: {} about|first-run|import|import-merge|triggers|triggers-gate|pin-setup|pin-change|pin-reset|pin-reset-tray|update-OUTCOME OUT.png\n", argv[0]);
        return 2;
    }
    apply_theme_choice();
    auto window = sample(argv[1]);
    if (!window) {
        fmt::print(stderr, "Unknown window '{}' (about, first-run, import, import-merge, triggers, triggers-gate, pin-setup, pin-change, pin-reset, pin-reset-tray, "
                   "update-blocked, update-rollback, update-force, update-available, update-maintenance, update-none)\n", argv[1]);
        return 2;
    }
    // The title is copied now because the options are moved into the runner thread next.
    std::string title = window->options.title;
    std::optional<Result<void>> ran;
    // run_window runs on its own thread until the window closes, leaving this thread to capture
    // and then close it. ran is filled only inside that thread and read only after the join.
    std::thread runner([&] { ran.emplace(qm::gui::run_window(std::move(window->options), std::move(window->frame))); });
    auto pixels = capture(title);
    // Closing the window in the sample's own way lets run_window return, so the join below can
    // finish.
    window->close(title);
    runner.join();
    // A failure of the window itself is reported before a failed capture, and both exit with 1.
    if (ran && !ran->ok()) {
        fmt::print(stderr, "Error: {}\n", ran->error().full());
        return 1;
    }
    if (!pixels) {
        fmt::print(stderr, "Error: {}\n", pixels.error().full());
        return 1;
    }
    int w = static_cast<int>(pixels->width), h = static_cast<int>(pixels->height);
    // The pixels are written as 4-byte RGBA, so each row spans w * 4 bytes; stbi_write_png returns
    // 0 when the write fails.
    if (!stbi_write_png(argv[2], w, h, 4, pixels->pixels.data(), w * 4)) {
        fmt::print(stderr, "Error: cannot write {}\n", argv[2]);
        return 1;
    }
    fmt::print("{} ({}x{})\n", argv[2], w, h);
    return 0;
}
