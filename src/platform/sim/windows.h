#pragma once
// The simulated windows area: per-thread queues of owed deliveries and posted messages, and a
// desktop of top-level windows with text controls, focus, caret, screen and cursor.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/keys.h"
#include "platform/sim/failures.h"
#include "platform/sim/paint.h"
#include "platform/sim/text_control.h"
#include "platform/windows.h"
#include "support/clock.h"

namespace qm::platform::sim {

enum class WindowsCall {
    PostThreadMessage,
    ForegroundWindow,
    GetWindowLong,
    WindowThreadId,
    GuiThreadInfo,
    ClientRect,
    ClientToScreen,
    SystemMetrics,
    CursorPos,
    // Popup windows.
    RegisterClass,
    LoadCursor,
    CreatePopup,
    SetWindowPos,
    SetLayeredAlpha,
    WindowRect,
    SetTimer,
    TrackMouseLeave,
    BeginPaint,
};

inline constexpr Status kStatusInvalidParameter = 87;
inline constexpr Status kStatusInvalidWindowHandle = 1400;

struct WindowSpec {
    std::string title;
    std::uint32_t style = kWsOverlappedWindow | kWsVisible;
    std::uint32_t ex_style = 0;
    ThreadId thread = 0;            // 0: a new simulated application thread
    Rect rect{100, 100, 900, 700};  // screen pixels; the client area fills it
};

struct ControlSpec {
    std::uint32_t style = kWsChild | kWsVisible;
    Rect rect{10, 10, 610, 410};  // in the parent's client coordinates
    bool has_caret = true;        // takes the caret of its thread when focused
};

// One edit that the keyboard hands to the focused control.
struct ControlEdit {
    enum class Kind { Insert, InsertUnit, Backspace, Left, Right, Home, End };
    Kind kind = Kind::Insert;
    char32_t value = 0;  // the character, or the UTF-16 code unit
};

// What a test can read of a popup window.
struct PopupView {
    std::string class_name;
    std::uint32_t class_style = 0;
    CursorHandle class_cursor = 0;
    std::string title;
    std::uint32_t style = 0;
    std::uint32_t ex_style = 0;
    ThreadId thread = 0;
    Rect rect;
    bool visible = false;
    bool topmost = false;
    std::optional<std::uint8_t> alpha;  // none until set_layered_alpha
    std::map<std::uint64_t, std::chrono::milliseconds> timers;
    bool tracking_leave = false;
    std::size_t paint_count = 0;  // completed begin/end pairs
    bool paint_pending = false;   // a WM_PAINT is owed, or a paint is under way
};

// What the accessibility area needs to know of the focused control.
struct FocusedControl {
    WindowHandle handle = kNoWindow;
    std::uint32_t style = 0;
    Rect screen_rect;
    std::optional<Rect> caret_screen_rect;  // none when it has no caret
};

class SimWindows final : public Windows {
public:
    ThreadId current_thread_id() override;
    std::optional<Message> peek_message() override;
    void dispatch_message(const Message& message) override;
    Status post_thread_message(ThreadId thread, const Message& message) override;
    void wait_for_messages(std::chrono::milliseconds timeout) override;

    WindowHandle foreground_window() override;
    Result<std::uint32_t> get_window_long(WindowHandle window, int index) override;
    Result<ThreadId> window_thread_id(WindowHandle window) override;
    Result<GuiThreadInfo> gui_thread_info(ThreadId thread) override;
    Result<Rect> client_rect(WindowHandle window) override;
    Result<Point> client_to_screen(WindowHandle window, Point point) override;
    std::int32_t system_metrics(int index) override;
    Result<Point> cursor_pos() override;

    // Queues work that a thread runs at its next pump (how hook callbacks and cross-thread input
    // reach the thread that must handle them).
    void post_delivery(ThreadId thread, std::function<void()> work);
    // Runs the calling thread's owed deliveries until none is left; true when it ran any.
    bool run_deliveries();
    // Pumps the calling thread (deliveries and messages) until idle.
    void pump_until_idle();
    // A window procedure for dispatch_message (popups register theirs here).
    using WindowProcedure = std::function<std::int64_t(const Message&)>;
    void set_window_procedure(WindowHandle window, WindowProcedure procedure);
    void remove_window_procedure(WindowHandle window);

    // Scripting the desktop. A simulated application's thread is only an identifier: its windows
    // apply their input at once.
    ThreadId new_thread_id();
    WindowHandle create_window(const WindowSpec& spec);
    WindowHandle create_text_control(WindowHandle parent, const ControlSpec& spec = {});
    // A top-level window holding one text control, made foreground and focused; ES_PASSWORD on
    // both when it is a password field.
    WindowHandle open_app(std::string title, bool password = false);
    void destroy_window(WindowHandle window);
    [[nodiscard]] bool has_window(WindowHandle window);
    // A top-level window becomes the foreground window; a control also takes its thread's focus.
    // False when there is no such window.
    bool focus_window(WindowHandle window);
    // Makes a top-level window the foreground window; its thread's focus goes to its first text
    // control unless one of its controls has it already.
    void set_foreground(WindowHandle window);
    void clear_foreground();
    // The control takes its thread's focus (and caret, when it has one).
    void set_focus(WindowHandle control);
    void set_style(WindowHandle window, std::uint32_t style);
    void set_screen_size(std::int32_t width, std::int32_t height);
    void set_cursor_pos(Point point);
    void fail(WindowsCall call, Status status) { failures_.set(call, status); }
    void clear_failure(WindowsCall call) { failures_.clear(call); }

    // A control's content and caret; a top-level window stands for its first text control.
    [[nodiscard]] std::string text(WindowHandle window);
    void set_text(WindowHandle window, std::string_view utf8);
    [[nodiscard]] std::size_t caret_position(WindowHandle window);
    void set_caret_position(WindowHandle window, std::size_t position);
    // Pins the caret rectangle (client coordinates) in place of the one its text gives; none undoes it.
    void set_caret_rect(WindowHandle window, std::optional<Rect> rect);
    // The first text control of a top-level window (the window itself when it is one).
    [[nodiscard]] WindowHandle text_control_of(WindowHandle window);

    // For the other simulated areas: the foreground thread's focused text control.
    [[nodiscard]] std::optional<FocusedControl> focused_control();
    // Applies an edit to the foreground thread's focused text control, if any.
    void apply_to_focus(const ControlEdit& edit);

    // ---- Popup windows (classes, windows, timers, mouse, paint) ----
    Status register_class(const WindowClass& window_class) override;
    Result<CursorHandle> load_arrow_cursor() override;
    Result<WindowHandle> create_popup(const PopupSpec& spec) override;
    Status destroy_popup(WindowHandle window) override;
    bool show_window(WindowHandle window, int command) override;
    Status set_window_pos(WindowHandle window, WindowHandle insert_after, std::int32_t x, std::int32_t y,
                          std::int32_t width, std::int32_t height, std::uint32_t flags) override;
    Status set_layered_alpha(WindowHandle window, std::uint8_t alpha) override;
    Result<Rect> window_rect(WindowHandle window) override;
    Status set_timer(WindowHandle window, std::uint64_t id, std::chrono::milliseconds period) override;
    Status kill_timer(WindowHandle window, std::uint64_t id) override;
    Status track_mouse_leave(WindowHandle window) override;
    Status invalidate(WindowHandle window, bool erase) override;
    PaintSurface* begin_paint(WindowHandle window) override;
    void end_paint(WindowHandle window) override;
    std::int64_t default_window_procedure(const Message& message) override;

    // Scripting popups. A timer is due when the process clock (clock().mono_now()) has reached its
    // next time; the owning thread's pump then takes its WM_TIMER, as it takes a WM_PAINT for a
    // visible window that needs painting, once no posted message is left.
    [[nodiscard]] std::optional<PopupView> popup(WindowHandle window);
    // The live popups of a class, oldest first.
    [[nodiscard]] std::vector<WindowHandle> popups_of_class(std::string_view class_name);
    [[nodiscard]] bool class_registered(std::string_view name);
    // The calls of the window's last completed paint.
    [[nodiscard]] std::vector<PaintCall> last_paint(WindowHandle window);
    // The user's mouse, in screen pixels: moves the cursor and posts WM_MOUSEMOVE (client
    // coordinates) to the visible popup under it, and WM_MOUSELEAVE to a tracking popup it left.
    void move_mouse(Point screen);
    void press_left(Point screen);
    void release_left(Point screen);
    void click(Point screen);
    // Posts a WM_TIMER now, whether or not the timer is due.
    void fire_timer(WindowHandle window, std::uint64_t id);
    // The next `count` create_popup calls fail with the status.
    void fail_next_popups(std::size_t count, Status status);

private:
    struct ThreadQueue {
        std::deque<std::function<void()>> deliveries;
        std::deque<Message> messages;
    };
    struct WindowRecord {
        WindowHandle parent = kNoWindow;
        std::string title;
        std::uint32_t style = 0;
        std::uint32_t ex_style = 0;
        ThreadId thread = 0;
        Rect rect;  // top-level: screen; control: parent's client coordinates
        std::optional<TextControl> text;
        bool has_caret = false;
        std::optional<Rect> caret_override;
    };
    struct ThreadGui {
        WindowHandle active = kNoWindow;
        WindowHandle focus = kNoWindow;
        WindowHandle caret = kNoWindow;
    };

    WindowRecord* find_locked(WindowHandle window);
    WindowHandle text_control_locked(WindowHandle window);
    TextControl* text_locked(WindowHandle window);
    Point client_origin_locked(WindowHandle window);
    Rect caret_rect_locked(const WindowRecord& record) const;
    WindowHandle focused_control_locked();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<ThreadId, ThreadQueue> queues_;
    std::map<WindowHandle, WindowProcedure> procedures_;

    std::mutex desktop_mutex_;
    std::map<WindowHandle, WindowRecord> windows_;
    std::map<ThreadId, ThreadGui> gui_;
    WindowHandle foreground_ = kNoWindow;
    WindowHandle next_handle_ = 0x10010;
    std::int32_t screen_width_ = 1920;
    std::int32_t screen_height_ = 1080;
    Point cursor_{960, 540};
    FailureSwitches<WindowsCall> failures_;

    // ---- Popup windows: under desktop_mutex_, which is never held while mutex_ is taken ----
    struct PopupTimer {
        std::chrono::milliseconds period{0};
        MonoTime due;
    };
    struct PopupRecord {
        std::string class_name;
        bool redraw_on_size = false;
        std::optional<std::uint8_t> alpha;
        std::map<std::uint64_t, PopupTimer> timers;
        bool needs_paint = false;
        bool tracking_leave = false;
        std::size_t paint_count = 0;
        std::vector<PaintCall> last_paint;
    };
    // The paint or timer message the calling thread's pump takes when nothing is posted.
    std::optional<Message> next_popup_message();
    bool popup_message_waiting(ThreadId thread);
    // With `take`, a timer's message moves its next time on.
    std::optional<Message> popup_message_locked(ThreadId thread, MonoTime now, bool take);
    PopupRecord* find_popup_locked(WindowHandle window);
    WindowHandle popup_at_locked(Point screen);
    void post_to_window(WindowHandle window, std::uint32_t id, std::uint64_t wparam, std::int64_t lparam);
    void post_mouse(std::uint32_t id, Point screen);
    void activate_locked(WindowHandle window);
    void wake_waiters();

    std::map<std::string, WindowClass, std::less<>> classes_;
    std::map<WindowHandle, PopupRecord> popups_;
    // Surfaces between begin_paint and end_paint; they outlive a window destroyed meanwhile.
    std::map<WindowHandle, std::unique_ptr<RecordingSurface>> painting_;
    WindowHandle mouse_window_ = kNoWindow;  // the popup the cursor was last over
    std::size_t popup_failures_left_ = 0;
    Status popup_failure_ = kStatusSuccess;
};

}  // namespace qm::platform::sim
