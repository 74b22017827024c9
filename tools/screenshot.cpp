// Opens one of the program's windows with sample data on a real display and writes its pixels as
// a PNG: quillmate_screenshot WINDOW OUT.png (WINDOW: about, first-run, import, import-merge,
// triggers, triggers-gate, pin-setup, pin-change, pin-reset, pin-reset-tray).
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

namespace {

using qm::Result;

struct Sample {
    qm::gui::WindowOptions options;
    qm::gui::FrameFunction frame;
    std::function<void(const std::string& title)> close = [](const std::string& title) {
        (void)qm::gui::press_key(title, qm::gui::Key::Escape);
    };
};

// The import window for a file of 3 triggers and a store of 5, in one mode.
Sample import_sample(qm::ImportMode mode) {
    auto state = qm::make_import_dialog_state(3, 5);
    (*state->lock())->mode = mode;
    auto app = std::make_shared<qm::ImportDialogApp>(qm::create_import_dialog_app(state));
    auto options = qm::import_dialog_options();
    if (mode == qm::ImportMode::Merge) options.inner_size = qm::kImportMergeSize;
    app->last_mode = mode;
    return Sample{options, [app](qm::gui::Frame& f) { qm::import_dialog_update(f, *app); },
                  [](const std::string& title) { (void)qm::gui::click(title, "Cancel"); }};
}

// A window whose state is made fresh and that closes on its "Cancel".
template <typename App>
Sample cancellable(qm::gui::WindowOptions options, App initial, void (*update)(qm::gui::Frame&, App&)) {
    auto app = std::make_shared<App>(std::move(initial));
    return Sample{std::move(options), [app, update](qm::gui::Frame& f) { update(f, *app); },
                  [](const std::string& title) { (void)qm::gui::click(title, "Cancel"); }};
}

std::optional<Sample> pin_sample(const std::string& name) {
    if (name == "pin-setup") return cancellable(qm::pin_setup_options(), qm::PinSetupApp{}, qm::pin_setup_update);
    if (name == "pin-change") return cancellable(qm::change_pin_options(), qm::ChangePinApp{}, qm::change_pin_update);
    if (name == "pin-reset")
        return cancellable(qm::pin_management_options(), qm::PinManagementApp{}, qm::pin_management_update);
    if (name == "pin-reset-tray") {
        qm::PinResetApp app;
        app.has_sensitive_triggers = true;
        return cancellable(qm::pin_reset_options(), std::move(app), qm::pin_reset_update);
    }
    return std::nullopt;
}

// The editor with a few rows (one sensitive), or at its verification gate.
Sample triggers_sample(bool gate) {
    auto app = std::make_shared<qm::TriggersEditorApp>(qm::database_handle());
    const char* rows[][2] = {{"addr", "221B Baker Street\nLondon NW1 6XE"}, {"brb", "be right back"},
                             {"omw", "On my way!"}, {"sig", "Kind regards,\nAlex"}};
    for (const auto& [trigger, replacement] : rows)
        app->rows.push_back({std::nullopt, trigger, replacement, false, 0, std::nullopt, app->next_row_key++});
    app->rows.push_back({std::nullopt, "wifi", "correct horse battery staple", true, 0, std::nullopt, app->next_row_key++});
    app->needs_pin_verification = gate;
    app->save_focus_given = true;  // the picture shows the window at rest
    return Sample{qm::triggers_window_options(), [app](qm::gui::Frame& f) { qm::triggers_editor_update(f, *app); },
                  [](const std::string& title) { (void)qm::gui::click(title, "Cancel"); }};
}

void apply_theme_choice() {
    const char* theme = std::getenv("QM_SCREENSHOT_THEME");
    if (!theme) return;
    qm::platform::sim::desktop().registry().put_dword(qm::platform::RegistryRoot::CurrentUser,
        "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", "AppsUseLightTheme",
        std::string_view(theme) == "light" ? 1 : 0);
}

std::optional<Sample> sample(const std::string& name) {
    if (name == "about") {
        auto state = std::make_shared<qm::AboutWindow>();
        state->version = qm::app_version();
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
    return pin_sample(name);
}

Result<qm::RgbaImage> capture(const std::string& title) {
    if (auto opened = qm::gui::wait_for_window(title); !opened) return opened.error();
    (void)qm::gui::capture_window(title);  // let the layout settle over a frame or two
    return qm::gui::capture_window(title);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fmt::print(stderr, "usage: {} about|first-run|import|import-merge|triggers|triggers-gate|pin-setup|pin-change|pin-reset|pin-reset-tray OUT.png\n", argv[0]);
        return 2;
    }
    apply_theme_choice();
    auto window = sample(argv[1]);
    if (!window) {
        fmt::print(stderr, "Unknown window '{}' (about, first-run, import, import-merge, triggers, triggers-gate, pin-setup, pin-change, pin-reset, pin-reset-tray)\n", argv[1]);
        return 2;
    }
    std::string title = window->options.title;
    std::optional<Result<void>> ran;
    std::thread runner([&] { ran.emplace(qm::gui::run_window(std::move(window->options), std::move(window->frame))); });
    auto pixels = capture(title);
    window->close(title);
    runner.join();
    if (ran && !ran->ok()) {
        fmt::print(stderr, "Error: {}\n", ran->error().full());
        return 1;
    }
    if (!pixels) {
        fmt::print(stderr, "Error: {}\n", pixels.error().full());
        return 1;
    }
    int w = static_cast<int>(pixels->width), h = static_cast<int>(pixels->height);
    if (!stbi_write_png(argv[2], w, h, 4, pixels->pixels.data(), w * 4)) {
        fmt::print(stderr, "Error: cannot write {}\n", argv[2]);
        return 1;
    }
    fmt::print("{} ({}x{})\n", argv[2], w, h);
    return 0;
}
