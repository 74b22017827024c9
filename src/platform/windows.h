#pragma once
// Windows: the per-thread message queue and pump; the foreground window, styles, focus and caret,
// client geometry, screen and cursor. Popup windows with timers, paint and mouse messages join here.

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/types.h"
#include "support/result.h"

namespace qm::platform {

using ThreadId = std::uint32_t;

struct Message {
    WindowHandle window = kNoWindow;  // none for a thread message
    std::uint32_t id = 0;
    std::uint64_t wparam = 0;
    std::int64_t lparam = 0;
};

// What a thread's GUI is doing (GUITHREADINFO); handles are kNoWindow when none.
struct GuiThreadInfo {
    std::uint32_t flags = 0;
    WindowHandle active = kNoWindow;
    WindowHandle focus = kNoWindow;
    WindowHandle capture = kNoWindow;
    WindowHandle menu_owner = kNoWindow;
    WindowHandle move_size = kNoWindow;
    WindowHandle caret = kNoWindow;  // the window that owns the caret
    Rect caret_rect;                 // in the caret owner's client coordinates
};

class Windows {
public:
    virtual ~Windows() = default;
    // The calling thread's identifier (GetCurrentThreadId).
    virtual ThreadId current_thread_id() = 0;
    // PeekMessage with removal: first delivers what the thread owes (hook callbacks, input queued
    // from other threads), then takes one posted message, if any.
    virtual std::optional<Message> peek_message() = 0;
    // Hands a message to its window's procedure (DispatchMessage); thread messages go nowhere.
    virtual void dispatch_message(const Message& message) = 0;
    virtual Status post_thread_message(ThreadId thread, const Message& message) = 0;
    // Blocks until the calling thread has something to pump or the time-out passes.
    virtual void wait_for_messages(std::chrono::milliseconds timeout) = 0;

    // The window the user works in; kNoWindow when none.
    virtual WindowHandle foreground_window() = 0;
    // A window's style (kGwlStyle) or extended style (kGwlExStyle).
    virtual Result<std::uint32_t> get_window_long(WindowHandle window, int index) = 0;
    // The thread that owns a window (GetWindowThreadProcessId).
    virtual Result<ThreadId> window_thread_id(WindowHandle window) = 0;
    // A GUI thread's focus, active window and caret; thread 0 means the foreground thread.
    virtual Result<GuiThreadInfo> gui_thread_info(ThreadId thread) = 0;
    // The client area, whose top-left is always (0, 0).
    virtual Result<Rect> client_rect(WindowHandle window) = 0;
    virtual Result<Point> client_to_screen(WindowHandle window, Point point) = 0;
    // GetSystemMetrics: kSmCxScreen, kSmCyScreen; 0 when the value cannot be had.
    virtual std::int32_t system_metrics(int index) = 0;
    virtual Result<Point> cursor_pos() = 0;
};

// Pumps the calling thread until nothing is pending; true when anything was handled.
bool pump_pending_messages();

}  // namespace qm::platform
