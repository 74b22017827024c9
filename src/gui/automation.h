#pragma once
// Reading and driving open windows from outside their frames: tests and the sim control socket.
// Input goes through the same queue as the native window's, so a scripted click is a real click.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app_icon.h"
#include "gui/input.h"
#include "gui/widget_record.h"
#include "support/result.h"

namespace qm::gui {

struct OpenWindowInfo {
    std::uint64_t id = 0;
    std::string title;
    std::string kind;
};

inline constexpr std::chrono::milliseconds kAutomationTimeout{10'000};

// The windows open now, in the order they opened.
[[nodiscard]] std::vector<OpenWindowInfo> open_windows();
// Waits until a window with this title is open and has drawn a frame.
[[nodiscard]] Result<void> wait_for_window(std::string_view title, std::chrono::milliseconds timeout = kAutomationTimeout);
// The widgets of the window's last frame.
[[nodiscard]] Result<std::vector<WidgetRecord>> read_widgets(std::string_view title);
// Clicks the first widget with this label (an error when it is disabled); returns after the frame
// that handled the click.
[[nodiscard]] Result<void> click(std::string_view title, std::string_view label);
// Clicks into the field with this label, moves to its end and types the text.
[[nodiscard]] Result<void> type_text(std::string_view title, std::string_view label, std::string_view text);
// Presses and releases a key in the window.
[[nodiscard]] Result<void> press_key(std::string_view title, Key key);
// The pixels of the window's next frame (not in headless mode).
[[nodiscard]] Result<RgbaImage> capture_window(std::string_view title);
// Serves the control socket's "windows" and "ui" (the window layer registers them itself).
bool register_control_commands();
// "headless", "gl", …: the window system the GUI thread runs.
[[nodiscard]] std::string window_system_name();

}  // namespace qm::gui
