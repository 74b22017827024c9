// The two ways the editor is opened: the command-line switch and the tray's "Define Triggers".
#include <cstdio>

#include <fmt/format.h>

#include "toast.h"
#include "tray.h"
#include "triggers_editor.h"
#include "window_registry.h"

namespace qm {

// The switch path registers no window and touches no tray menu: a load or run failure is printed
// to stderr and the same error is handed back to the caller.
Result<void> run_triggers_editor_switch() {
    auto state = load_editor_state(database_handle());
    if (!state) {
        fmt::print(stderr, "Failed to create triggers editor: {}\n", state.error().message());
        return state.error();
    }
    if (auto ran = run_triggers_window(*state); !ran) {
        fmt::print(stderr, "Failed to show triggers dialog: {}\n", ran.error().message());
        return ran.error();
    }
    return ok_result();
}

void define_triggers(TrayMenuItems& items) {
    // A second request while the editor is registered only notifies the user; the menu is left as
    // it is.
    if (is_window_open(WindowKind::TriggersEditor)) {
        notify_already_open(WindowKind::TriggersEditor);
        return;
    }
    // If the registration is still refused after the check above, the user is told the editor is
    // open and the menu is rebuilt.
    auto id = try_open_window(WindowKind::TriggersEditor);
    if (!id) {
        notify_already_open(WindowKind::TriggersEditor);
        build_tray_menu(items);
        return;
    }
    build_tray_menu(items);  // shows the editor open
    // The state is loaded only after registering, so a load failure must clear the registration
    // before the toast and rebuild the menu again, or the menu would keep showing the editor open.
    auto state = load_editor_state(database_handle());
    if (!state) {
        fmt::print(stderr, "Failed to create triggers editor: {}\n", state.error().message());
        mark_window_closed(*id);
        show_toast(fmt::format("Failed to open triggers editor: {}", state.error().message()), true);
        build_tray_menu(items);
        return;
    }
    // The registration is cleared whether the window ran or failed, and the menu is rebuilt once
    // more.
    auto ran = run_triggers_window(*state);
    mark_window_closed(*id);
    if (!ran) {
        fmt::print(stderr, "Failed to show triggers editor: {}\n", ran.error().message());
        show_toast(fmt::format("Failed to open triggers editor: {}", ran.error().message()), true);
    }
    build_tray_menu(items);
}

}  // namespace qm
