#pragma once
// What draws the windows: a window system opens native windows and waits for their events. The
// headless one lives in the core; the GLFW/OpenGL one in gui/renderer registers itself.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <imgui.h>

#include "app_icon.h"
#include "gui/input.h"
#include "gui/window.h"
#include "support/result.h"

namespace qm::gui {

struct FrameGeometry {
    ImVec2 size;                   // the window's inner size in ImGui units
    ImVec2 framebuffer_scale{1, 1};
};

// Called on the GUI thread when a native window has news: input queued, exposure, resize.
using FrameRequest = std::function<void()>;

class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    // Readies the window's renderer (the current ImGui context is the window's).
    virtual FrameGeometry begin_frame() = 0;
    // Renders and presents; reads the pixels back into `capture` when given one.
    virtual Result<void> end_frame(ImDrawData* draw, RgbaImage* capture) = 0;
    virtual ImTextureID create_texture(const RgbaImage& image) = 0;
    virtual void destroy_texture(ImTextureID texture) = 0;
    virtual void set_cursor(ImGuiMouseCursor cursor) = 0;
    // Resizes the inner area, kept within the window's minimum and maximum sizes.
    virtual void set_inner_size(WindowSize size) = 0;
    // The window's own close box was used.
    [[nodiscard]] virtual bool close_requested() const = 0;
    // Before the ImGui context goes (it is current): release what the renderer keeps in it.
    virtual void shutdown() = 0;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    [[nodiscard]] virtual std::string_view name() const = 0;
    // On the GUI thread, with the window's ImGui context current. Input goes to `input`.
    virtual Result<std::unique_ptr<NativeWindow>> open(const WindowOptions& options, InputQueue& input,
                                                       FrameRequest request_frame) = 0;
    // Handles pending native events, waiting up to `timeout` for one or for wake().
    virtual void wait(std::chrono::milliseconds timeout) = 0;
    // From any thread: ends a wait.
    virtual void wake() = 0;
};

using WindowSystemFactory = std::function<std::unique_ptr<WindowSystem>()>;
// Makes a window system available under a name ("gl"); linking the renderer registers it.
bool register_window_system(std::string name, WindowSystemFactory factory);

// The window system without a display: frames are laid out and recorded, nothing is drawn.
[[nodiscard]] std::unique_ptr<WindowSystem> make_headless_window_system();

// QUILLMATE_GUI=headless|gl picks one. Unset: headless on sim while the control socket is on;
// otherwise "gl" when it is linked and there is a display (or the desktop is not sim), none that
// can run a window when it is linked without a display, and headless when it is not linked.
[[nodiscard]] std::unique_ptr<WindowSystem> choose_window_system();

}  // namespace qm::gui
