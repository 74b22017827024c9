// The commands of the tray menu's items.
#include <cstdio>

#include <fmt/format.h>

#include "about_window.h"
#include "autostart.h"
#include "config.h"
#include "export_import.h"
#include "hook.h"
#include "pin_reset_windows.h"
#include "pin_windows.h"
#include "platform/platform.h"
#include "toast.h"
#include "tray.h"
#include "tray_update_commands.h"
#include "triggers_editor.h"
#include "window_registry.h"

namespace qm {

namespace {

void set_mark(TrayMenuItems& items, TrayCommand command, bool checked) {
    auto it = items.item_ids.find(command);
    if (it != items.item_ids.end()) platform::tray().set_checked(it->second, checked);
}

// Flips one setting of the engine's configuration and saves it while the engine stays locked, so
// no other change slips in between; gives the new value.
template <typename Flip>
bool toggle_and_save(Flip flip, const char* warning) {
    auto shared = hook_state_handle();
    auto state = shared->lock();
    const bool now = flip(*state);
    if (auto saved = save_config_settings(state->config); !saved)
        fmt::print(stderr, "{}: {}\n", warning, saved.error().message());
    return now;
}

void toggle_enabled(TrayMenuItems& items) {
    const bool now = toggle_and_save(
        [](HookState& state) {
            state.enabled = !state.enabled;
            state.config.enabled = state.enabled;
            return state.enabled;
        },
        "Warning: Failed to save config after toggling enabled state");
    // The cloud sync's background sync is asked for here once it exists.
    set_mark(items, TrayCommand::Enabled, now);
}

void toggle_show_popup(TrayMenuItems& items) {
    const bool now = toggle_and_save(
        [](HookState& state) {
            state.config.show_popup = !state.config.show_popup;
            return state.config.show_popup;
        },
        "Warning: Failed to save config after toggling show popup state");
    set_mark(items, TrayCommand::ShowPopUp, now);
    // The cloud sync's background sync is asked for here once it exists.
}

void open_config_folder() {
    auto path = config_json_path();
    if (!path) {
        fmt::print(stderr, "Failed to get config path\n");
        return;
    }
    std::filesystem::path folder = path->parent_path();
    if (folder.empty()) {
        fmt::print(stderr, "Failed to get config directory parent\n");
        return;
    }
    if (auto opened = platform::shell().open_folder(folder); !opened)
        fmt::print(stderr, "Failed to spawn explorer process: {}\n", opened.error().message());
}

// Done in this process: a second process of the program would stop at the single-instance check.
void toggle_start_with_windows(TrayMenuItems& items) {
    if (is_startup_enabled()) {
        if (auto removed = remove_startup_shortcut(); !removed)
            show_toast(fmt::format("Failed to launch remove startup operation: {}", removed.error().message()), true);
    } else if (auto created = create_startup_shortcut(); !created) {
        show_toast(fmt::format("Failed to launch add startup operation: {}", created.error().message()), true);
    }
    set_mark(items, TrayCommand::StartWithWindows, is_startup_enabled());
}

void open_about(TrayMenuItems& items) {
    if (is_window_open(WindowKind::About)) {
        notify_already_open(WindowKind::About);
        return;
    }
    auto id = try_open_window(WindowKind::About);
    if (!id) {
        notify_already_open(WindowKind::About);
        build_tray_menu(items);
        return;
    }
    build_tray_menu(items);
    auto shown = show_about_window();
    if (!shown) {
        fmt::print(stderr, "Failed to show about window: {}\n", shown.error().message());
        show_toast(fmt::format("Failed to open about window: {}", shown.error().message()), true);
    }
    mark_window_closed(*id);
    request_menu_rebuild();
    build_tray_menu(items);
}

// True for "Exit". Commands of the editor, PIN, account, cloud and update work do nothing until
// those are built.
bool run_command(TrayMenuItems& items, TrayCommand command) {
    switch (command) {
    case TrayCommand::Enabled: toggle_enabled(items); break;
    case TrayCommand::ShowPopUp: toggle_show_popup(items); break;
    case TrayCommand::DefineTriggers: define_triggers(items); break;
    case TrayCommand::ExportTriggers:
        run_export_triggers();
        build_tray_menu(items);
        break;
    case TrayCommand::ImportTriggers:
        run_import_triggers();
        build_tray_menu(items);
        break;
    case TrayCommand::OpenConfigFolder: open_config_folder(); break;
    case TrayCommand::StartWithWindows: toggle_start_with_windows(items); break;
    case TrayCommand::ChangePin: run_change_pin_command(); break;
    case TrayCommand::ResetPin: run_reset_pin_command(); break;
    case TrayCommand::UpdateAvailable: run_update_item(items); break;
    case TrayCommand::CheckForUpdates: run_check_for_updates(items); break;
    case TrayCommand::About: open_about(items); break;
    case TrayCommand::Exit: return true;
    default: break;
    }
    return false;
}

}  // namespace

bool handle_tray_events(TrayMenuItems& items) {
    auto event = platform::tray().poll_event();
    if (!event) return false;
    std::optional<TrayCommand> chosen;
    for (const auto& [command, id] : items.item_ids) {
        if (id == *event) {
            chosen = command;
            break;
        }
    }
    // Separators, submenus, the status line and items of an older menu match nothing.
    const bool exit = chosen && run_command(items, *chosen);
    platform::tray().event_handled();
    return exit;
}

}  // namespace qm
