/*
 * Reads the primary screen's size through the platform layer and turns a window's size into its
 * outer top-left corner, either inset from the bottom-right corner or centred. Negative results
 * are not clamped.
 */
#include "gui/placement.h"

#include "platform/keys.h"
#include "platform/platform.h"

namespace qm::gui {

ScreenSize primary_screen_size() {
    auto& windows = platform::windows();
    return {windows.system_metrics(platform::kSmCxScreen), windows.system_metrics(platform::kSmCyScreen)};
}

platform::Point near_notification_area(WindowSize window, ScreenSize screen) {
    return {screen.width - window.width - 20, screen.height - window.height - 100};
}

platform::Point centred_on_screen(WindowSize window, ScreenSize screen) {
    return {screen.width / 2 - window.width / 2, screen.height / 2 - window.height / 2};
}

}  // namespace qm::gui
