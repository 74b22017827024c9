#pragma once
// The X11 windows area: the foreground window (EWMH _NET_ACTIVE_WINDOW, else the input focus), the
// focused window, geometry, screen and cursor from the server. X has no threads that own windows:
// a window's "thread" is its client's process id (_NET_WM_PID, else 1), and every thread's GUI
// answer is the focused one's. The message pump and the popup windows are the simulated desktop's
// (popups are drawn for real later), fed from the X thread through its deliveries.

#include "platform/linux/xlib.h"

#include <mutex>

#include "platform/sim/windows.h"
#include "platform/windows.h"

namespace qm::platform::x11 {

class LinuxWindows final : public Windows {
public:
    explicit LinuxWindows(sim::SimWindows& pump) : pump_(pump) {}
    // Takes the connection the queries below use.
    void start(Display* display);

    ThreadId current_thread_id() override { return pump_.current_thread_id(); }
    std::optional<Message> peek_message() override { return pump_.peek_message(); }
    void dispatch_message(const Message& message) override { pump_.dispatch_message(message); }
    Status post_thread_message(ThreadId thread, const Message& message) override {
        return pump_.post_thread_message(thread, message);
    }
    void wait_for_messages(std::chrono::milliseconds timeout) override { pump_.wait_for_messages(timeout); }

    WindowHandle foreground_window() override;
    Result<std::uint32_t> get_window_long(WindowHandle window, int index) override;
    Result<ThreadId> window_thread_id(WindowHandle window) override;
    Result<GuiThreadInfo> gui_thread_info(ThreadId thread) override;
    Result<Rect> client_rect(WindowHandle window) override;
    Result<Point> client_to_screen(WindowHandle window, Point point) override;
    std::int32_t system_metrics(int index) override;
    Result<Point> cursor_pos() override;

    Status register_class(const WindowClass& window_class) override { return pump_.register_class(window_class); }
    Result<CursorHandle> load_arrow_cursor() override { return pump_.load_arrow_cursor(); }
    Result<WindowHandle> create_popup(const PopupSpec& spec) override { return pump_.create_popup(spec); }
    Status destroy_popup(WindowHandle window) override { return pump_.destroy_popup(window); }
    bool show_window(WindowHandle window, int command) override { return pump_.show_window(window, command); }
    Status set_window_pos(WindowHandle window, WindowHandle insert_after, std::int32_t x, std::int32_t y,
                          std::int32_t width, std::int32_t height, std::uint32_t flags) override {
        return pump_.set_window_pos(window, insert_after, x, y, width, height, flags);
    }
    Status set_layered_alpha(WindowHandle window, std::uint8_t alpha) override {
        return pump_.set_layered_alpha(window, alpha);
    }
    Result<Rect> window_rect(WindowHandle window) override { return pump_.window_rect(window); }
    Status set_timer(WindowHandle window, std::uint64_t id, std::chrono::milliseconds period) override {
        return pump_.set_timer(window, id, period);
    }
    Status kill_timer(WindowHandle window, std::uint64_t id) override { return pump_.kill_timer(window, id); }
    Status track_mouse_leave(WindowHandle window) override { return pump_.track_mouse_leave(window); }
    Status invalidate(WindowHandle window, bool erase) override { return pump_.invalidate(window, erase); }
    PaintSurface* begin_paint(WindowHandle window) override { return pump_.begin_paint(window); }
    void end_paint(WindowHandle window) override { pump_.end_paint(window); }
    std::int64_t default_window_procedure(const Message& message) override {
        return pump_.default_window_procedure(message);
    }

private:
    Window focus_locked();
    Window top_level_locked(Window window);

    sim::SimWindows& pump_;
    std::mutex mutex_;
    Display* display_ = nullptr;
    Atom active_window_ = None;
    Atom wm_pid_ = None;
};

}  // namespace qm::platform::x11
