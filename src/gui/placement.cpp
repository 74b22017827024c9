#include "gui/placement.h"

namespace qm::gui {

ScreenSize primary_screen_size() {
    // The windows area does not offer the system metrics yet; this is the simulated desktop's screen.
    return {1920, 1080};
}

platform::Point near_notification_area(WindowSize window, ScreenSize screen) {
    return {screen.width - window.width - 20, screen.height - window.height - 100};
}

platform::Point centred_on_screen(WindowSize window, ScreenSize screen) {
    return {screen.width / 2 - window.width / 2, screen.height / 2 - window.height / 2};
}

}  // namespace qm::gui
