#pragma once
// The window shown once per installation at start-up: the program runs in the notification area,
// and how to find and pin its icon.

#include <optional>

#include "app_icon.h"
#include "gui/window.h"
#include "support/result.h"

namespace qm {

struct FirstRunWindow {
    std::optional<RgbaImage> icon;  // shown at 64 x 64 when there is one
    bool ok_focused = false;        // the OK button has been given the keyboard focus
};

// The content of the central panel; true when OK was clicked.
bool first_run_window_body(gui::Frame& frame, FirstRunWindow& state);
// The frame: the shared style, the body, and closing on OK, Enter or Escape.
void first_run_window_update(gui::Frame& frame, FirstRunWindow& state);
[[nodiscard]] gui::WindowOptions first_run_window_options(std::optional<RgbaImage> icon);
// Runs the window on the calling thread until it closes.
[[nodiscard]] Result<void> run_first_run_window();

// The start-up step: unless first_run_notification_shown is "true", shows the window (or, when it
// cannot run, a message box) and then stores "true".
void show_first_run_notification();

}  // namespace qm
