#pragma once
// The window layer: one native window per dialog, all drawn by one GUI thread that owns every
// ImGui context (ImGui and GLFW are single-threaded). run_window blocks its caller until the
// window has closed and keeps pumping the caller's platform messages meanwhile, so the keyboard
// hook, the overlay and toasts go on working.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <imgui.h>

#include "app_icon.h"
#include "gui/input.h"
#include "platform/types.h"
#include "support/result.h"

namespace qm::gui {

class Context;
class WindowCore;

struct WindowSize {
    int width = 0;
    int height = 0;
};

struct WindowOptions {
    std::string title;
    std::string kind;  // how the window list names it (a window-registry kind)
    WindowSize inner_size{400, 300};
    std::optional<WindowSize> min_size;
    std::optional<WindowSize> max_size;
    std::optional<platform::Point> position;  // outer top-left in screen pixels; none = the system's
    bool resizable = true;
    bool always_on_top = false;
    std::optional<RgbaImage> icon;
    // Runs on the GUI thread once the window's context exists, before the first frame (fonts).
    std::function<void(Context&)> on_create;
};

// What a frame function gets: the window it draws.
class Frame {
public:
    explicit Frame(WindowCore& window) : window_(window) {}
    // Closes the window once this frame has ended.
    void close();
    // True in the window's first frame.
    [[nodiscard]] bool first() const;
    // A texture made from an image once per window and kept under its name.
    [[nodiscard]] ImTextureID texture(const std::string& name, const RgbaImage& image);
    // Asks the native window for a new inner size (within its limits) from the next frame on.
    void set_inner_size(WindowSize size);
    // This frame changed what it had drawn already: one more frame is drawn before scripted input
    // that this frame reached is answered, so a script reads the change.
    void settle();
    // Asks for another frame after a delay even when no input comes.
    void redraw_after(std::chrono::milliseconds delay);
    // Pressed in this frame (Enter includes the keypad's).
    [[nodiscard]] bool key_pressed(Key key) const;
    [[nodiscard]] Context& context();

private:
    WindowCore& window_;
};

using FrameFunction = std::function<void(Frame&)>;

// Opens a window and runs it until it closes. Any thread but the GUI thread may call it. A window
// that cannot be shown (no display, a GLFW or OpenGL failure) gives the failure's text.
[[nodiscard]] Result<void> run_window(WindowOptions options, FrameFunction frame);

// True on the GUI thread (where frame functions run).
[[nodiscard]] bool on_gui_thread();

}  // namespace qm::gui
