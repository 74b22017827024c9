#pragma once
// Where the program's windows open on the primary screen.

#include "gui/window.h"
#include "platform/types.h"

namespace qm::gui {

struct ScreenSize {
    int width = 0;
    int height = 0;
};

// The primary screen's size in pixels (GetSystemMetrics with SM_CXSCREEN and SM_CYSCREEN).
[[nodiscard]] ScreenSize primary_screen_size();

// Outer top-left of a window near the notification area: 20 px from the right, 100 px from the bottom.
[[nodiscard]] platform::Point near_notification_area(WindowSize window, ScreenSize screen);
// Outer top-left of a window centred on the screen.
[[nodiscard]] platform::Point centred_on_screen(WindowSize window, ScreenSize screen);

}  // namespace qm::gui
