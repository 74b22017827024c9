#pragma once
// Windows: the per-thread message queue and pump; the foreground window, styles, focus and caret,
// client geometry, screen and cursor; popup windows with timers, paint and mouse messages.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/keys.h"
#include "platform/paint.h"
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

// ---- Popup windows ----

// A window procedure: handles one message of its window and gives the message's result.
using WindowProcedure = std::function<std::int64_t(const Message&)>;
using CursorHandle = std::uint64_t;

// SetWindowPos's z-order places.
inline constexpr WindowHandle kHwndTopmost = ~WindowHandle{0};
inline constexpr WindowHandle kHwndNoTopmost = ~WindowHandle{0} - 1;

inline constexpr Status kStatusClassNotFound = 1407;
inline constexpr Status kStatusClassAlreadyExists = 1410;

// RegisterClassW's fields that matter here.
struct WindowClass {
    std::string name;
    std::uint32_t style = 0;  // kCs*
    WindowProcedure procedure;
    CursorHandle cursor = 0;  // 0: none
};

// CreateWindowExW of a top-level window without parent or menu.
struct PopupSpec {
    std::string class_name;
    std::string title;
    std::uint32_t style = kWsPopup;
    std::uint32_t ex_style = 0;
    Rect rect;  // screen pixels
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

    // ---- Popup windows: classes, windows, timers, mouse tracking and painting ----
    // Every call below acts at once; messages it causes (paint, timer, mouse) reach the window
    // procedure through the owning thread's pump.

    // RegisterClassW; kStatusClassAlreadyExists when the name is taken.
    virtual Status register_class(const WindowClass& window_class) = 0;
    // LoadCursorW(IDC_ARROW).
    virtual Result<CursorHandle> load_arrow_cursor() = 0;
    // CreateWindowExW: the window belongs to the calling thread; hidden unless its style has WS_VISIBLE.
    virtual Result<WindowHandle> create_popup(const PopupSpec& spec) = 0;
    // DestroyWindow; allowed inside the window's own procedure. Messages still queued are dropped.
    virtual Status destroy_popup(WindowHandle window) = 0;
    // ShowWindow; true when the window was visible before.
    virtual bool show_window(WindowHandle window, int command) = 0;
    // SetWindowPos; insert_after is kHwndTopmost, kHwndNoTopmost or kNoWindow (with kSwpNoZOrder).
    virtual Status set_window_pos(WindowHandle window, WindowHandle insert_after, std::int32_t x, std::int32_t y,
                                  std::int32_t width, std::int32_t height, std::uint32_t flags) = 0;
    // SetLayeredWindowAttributes with LWA_ALPHA; only for WS_EX_LAYERED windows.
    virtual Status set_layered_alpha(WindowHandle window, std::uint8_t alpha) = 0;
    // GetWindowRect: the outer rectangle in screen pixels.
    virtual Result<Rect> window_rect(WindowHandle window) = 0;
    // SetTimer: a WM_TIMER with the id as wparam each period (a second call with the id replaces it).
    virtual Status set_timer(WindowHandle window, std::uint64_t id, std::chrono::milliseconds period) = 0;
    virtual Status kill_timer(WindowHandle window, std::uint64_t id) = 0;
    // TrackMouseEvent(TME_LEAVE): one WM_MOUSELEAVE when the cursor next leaves the window (at once
    // when it is not over it).
    virtual Status track_mouse_leave(WindowHandle window) = 0;
    // InvalidateRect of the whole window: a WM_PAINT follows once nothing else is queued.
    virtual Status invalidate(WindowHandle window, bool erase) = 0;
    // BeginPaint: validates the window and gives the surface to draw on until end_paint; null when
    // no device context can be had.
    virtual PaintSurface* begin_paint(WindowHandle window) = 0;
    virtual void end_paint(WindowHandle window) = 0;
    // DefWindowProcW.
    virtual std::int64_t default_window_procedure(const Message& message) = 0;
};

// The client coordinates a mouse message carries in its lParam: x in the low word, y in the high
// word, each taken as unsigned.
[[nodiscard]] inline Point mouse_point(const Message& message) {
    auto bits = static_cast<std::uint64_t>(message.lparam);
    return Point{static_cast<std::int32_t>(bits & 0xFFFF), static_cast<std::int32_t>((bits >> 16) & 0xFFFF)};
}

// Pumps the calling thread until nothing is pending; true when anything was handled.
bool pump_pending_messages();

// Blocks the calling thread until done() holds, meanwhile delivering its hook callbacks and window
// messages, so the keyboard hook and the popups keep working. Thread messages (quit, end of
// session) are put back afterwards for the loop that owns the thread; a WM_NULL is only a wake-up,
// which whoever makes done() true posts to end the wait at once.
void pump_until(const std::function<bool()>& done, std::chrono::milliseconds poll);

}  // namespace qm::platform
