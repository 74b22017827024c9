/*
 * Shows, once per installation, a small window saying the program runs in the notification area.
 * show_first_run_notification reads the stored mark, opens the window through the window registry,
 * runs it on the calling thread, falls back to a message box when it cannot run, and then stores
 * the mark. Each frame, first_run_window_update applies the theme, draws first_run_window_body
 * inside a central panel, and closes the window on OK, Enter or Escape.
 */
#include "first_run_window.h"

#include <fmt/format.h>
#include <imgui.h>

#include "database.h"
#include "gui/placement.h"
#include "gui/widgets.h"
#include "platform/platform.h"
#include "theme_detection.h"
#include "ui_theme.h"
#include "window_registry.h"

namespace qm {

namespace {

constexpr gui::WindowSize kFirstRunSize{500, 520};
constexpr gui::Colour kHintGrey{100, 100, 100};
// Only the exact stored value "true" suppresses the window; any other stored text shows it again.
constexpr std::string_view kShownKey = "first_run_notification_shown";

void instruction_block() {
    // Each Indent and BeginGroup here is paired with an Unindent and EndGroup in reverse order;
    // leaving one open would shift everything drawn after the block.
    ImGui::Indent(40);
    ImGui::BeginGroup();
    gui::label("Click the 'Show hidden icons' arrow (^) in the notification area");
    gui::space(12);
    gui::label("To always show the icon:");
    gui::space(6);
    ImGui::Indent(20);
    ImGui::BeginGroup();
    gui::label("Right-click the taskbar > Taskbar settings");
    gui::label("> Notification area > Select which icons appear on the taskbar");
    gui::label("> Toggle Quillmate to 'On'");
    ImGui::EndGroup();
    ImGui::Unindent(20);
    ImGui::EndGroup();
    ImGui::Unindent(40);
}

// The stored mark; none when it is absent or cannot be read, an error when the lock fails.
Result<std::optional<std::string>> read_shown_mark() {
    auto db = database_handle();
    auto lock = db.lock();
    if (!lock) return lock_error(lock.error());
    auto value = get_setting(lock->conn(), kShownKey);
    if (!value) return std::optional<std::string>();
    return *value;
}

void store_shown_mark() {
    auto db = database_handle();
    auto lock = db.lock();
    // Lock failures and write failures meet in one result, so both reach the single warning below.
    // A failed store is only logged, and the window comes back at the next start.
    Result<void> stored = lock ? set_setting(lock->conn(), kShownKey, "true") : Result<void>(lock_error(lock.error()));
    if (!stored) {
        Error error = stored.error().wrap("Failed to set first_run_notification_shown setting");
        fmt::print(stderr, "Warning: Failed to mark first run notification as shown: {}\n", error.message());
    }
}

void show_fallback_message_box(const Error& error) {
    fmt::print(stderr, "Failed to show first run notification window: {}\n", error.message());
    platform::MessageBoxRequest request;
    request.caption = "Quillmate is Running";
    request.text =
        "Quillmate is now running in your system tray.\n\nIf you don't see the Quillmate icon, click the "
        "'Show hidden icons' arrow (^) in the notification area.";
    request.icon = platform::MessageBoxIcon::Information;
    (void)platform::dialogs().message_box(request);
}

}  // namespace

bool first_run_window_body(gui::Frame& frame, FirstRunWindow& state) {
    gui::space(20);
    if (state.icon) {
        ImTextureID texture = frame.texture("app_icon", *state.icon);
        gui::center_next(64);
        gui::image("app_icon", texture, {64, 64});
        gui::space(10);
    }
    gui::heading("Quillmate is Running", true);
    gui::space(15);
    gui::label("Quillmate is now running in your system tray.", gui::TextStyle().at_size(14).centre());
    gui::space(20);
    gui::label("If you don't see the Quillmate icon:", gui::TextStyle().emphasised().centre());
    gui::space(12);
    instruction_block();
    gui::space(20);
    gui::label("Right-click the Quillmate icon in the system tray to access settings and options.",
               gui::TextStyle().at_size(13).in(kHintGrey).centre());
    gui::space(30);
    gui::center_next(100);
    bool ok = primary_button("OK").show({100, 40});
    // Focus goes to OK once, on the first frame; the flag stops later frames from pulling the
    // focus back.
    if (!state.ok_focused) {
        gui::focus_last_item();
        state.ok_focused = true;
    }
    return ok;
}

void first_run_window_update(gui::Frame& frame, FirstRunWindow& state) {
    gui::apply_style(build_theme_style());
    bool ok = false;
    {
        gui::CentralPanel panel;
        ok = first_run_window_body(frame, state);
    }
    if (ok || frame.key_pressed(gui::Key::Enter) || frame.key_pressed(gui::Key::Escape)) frame.close();
}

gui::WindowOptions first_run_window_options(std::optional<RgbaImage> icon) {
    gui::WindowOptions options;
    options.title = "Quillmate is Running";
    options.kind = std::string(window_kind_name(WindowKind::FirstRunNotification));
    options.inner_size = kFirstRunSize;
    options.position = gui::centred_on_screen(kFirstRunSize, gui::primary_screen_size());
    options.resizable = false;
    options.icon = std::move(icon);
    options.on_create = [](gui::Context& context) { install_fonts(context); };
    return options;
}

Result<void> run_first_run_window() {
    FirstRunWindow state;
    state.icon = load_window_icon();
    // state is captured by reference; it outlives the closure because run_window returns only
    // after the window closes.
    auto ran = gui::run_window(first_run_window_options(state.icon),
                               [&state](gui::Frame& frame) { first_run_window_update(frame, state); });
    if (!ran) return make_error("Failed to run first run notification window: {}", ran.error().message());
    return ok_result();
}

void show_first_run_notification() {
    auto mark = read_shown_mark();
    // A lock failure returns before anything is stored, so the window is neither shown nor marked,
    // and the check repeats at the next start.
    if (!mark) return;  // the database cannot be locked
    if (*mark == std::optional<std::string>("true")) return;
    // When the registry does not grant the window, no window appears, yet the mark below is still
    // stored.
    if (auto id = try_open_window(WindowKind::FirstRunNotification)) {
        if (auto ran = run_first_run_window(); !ran) show_fallback_message_box(ran.error());
        // The window is marked closed in the registry whether it ran or the message box replaced
        // it.
        mark_window_closed(*id);
    }
    store_shown_mark();
}

}  // namespace qm
