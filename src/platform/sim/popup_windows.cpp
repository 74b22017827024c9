// The simulated desktop's popup windows: classes, popups with styles, position, visibility and
// layered alpha, timers, mouse messages with leave tracking, and paint requests on a recording
// surface.

#include <algorithm>

#include "platform/registry.h"
#include "platform/sim/windows.h"

namespace qm::platform::sim {

namespace {

// load_arrow_cursor hands this out as it is; no cursor is created for it.
constexpr CursorHandle kArrowCursor = 0x10011;
// The system raises shorter timer periods to this.
constexpr std::chrono::milliseconds kMinimumTimerPeriod{10};

// Turns a status into the Error of a Result through its text.
Error status_error(Status status) { return Error(status_text(status)); }

std::int64_t mouse_lparam(Point client) {
    // Each coordinate keeps its low 16 bits, with x low and y high, so client (3, -1) packs to
    // 0xFFFF0003.
    auto x = static_cast<std::uint32_t>(client.x) & 0xFFFF;
    auto y = static_cast<std::uint32_t>(client.y) & 0xFFFF;
    return static_cast<std::int64_t>(x | y << 16);
}

// Right and bottom edges lie outside: in {0,0,100,50}, (99,49) hits and (100,0) misses.
bool contains(const Rect& rect, Point point) {
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

}  // namespace

// Callers hold desktop_mutex_; the returned pointer is only good until that popup is erased.
SimWindows::PopupRecord* SimWindows::find_popup_locked(WindowHandle window) {
    auto it = popups_.find(window);
    return it == popups_.end() ? nullptr : &it->second;
}

void SimWindows::wake_waiters() {
    { std::lock_guard<std::mutex> lock(mutex_); }  // a waiter is either waiting or will see the change
    // Every caller in this file reaches this after its desktop_mutex_ block has ended.
    wake_.notify_all();
}

// Makes the window the foreground window and its thread's active and focus window, and clears the
// caret; gui_ gains an entry for the thread if it had none, and an unknown handle changes nothing.
void SimWindows::activate_locked(WindowHandle window) {
    WindowRecord* record = find_locked(window);
    if (!record) return;
    foreground_ = window;
    ThreadGui& gui = gui_[record->thread];
    gui.active = window;
    gui.focus = window;
    gui.caret = kNoWindow;
}

Status SimWindows::register_class(const WindowClass& window_class) {
    // A scripted failure wins before the class is even checked.
    if (auto code = failures_.code(WindowsCall::RegisterClass)) return *code;
    if (window_class.name.empty() || !window_class.procedure) return kStatusInvalidParameter;
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    // A duplicate name is refused, and the first registration stays.
    if (classes_.find(window_class.name) != classes_.end()) return kStatusClassAlreadyExists;
    classes_.emplace(window_class.name, window_class);
    return kStatusSuccess;
}

Result<CursorHandle> SimWindows::load_arrow_cursor() {
    if (auto code = failures_.code(WindowsCall::LoadCursor)) return status_error(*code);
    return kArrowCursor;
}

Result<WindowHandle> SimWindows::create_popup(const PopupSpec& spec) {
    if (auto code = failures_.code(WindowsCall::CreatePopup)) return status_error(*code);
    ThreadId thread = current_thread_id();
    WindowHandle handle = kNoWindow;
    WindowProcedure procedure;
    {
        std::lock_guard<std::mutex> lock(desktop_mutex_);
        // Scripted failures are used up one per call and before the class lookup, so they count
        // even against unknown classes.
        if (popup_failures_left_ > 0) {
            --popup_failures_left_;
            return status_error(popup_failure_);
        }
        auto window_class = classes_.find(spec.class_name);
        if (window_class == classes_.end()) return status_error(kStatusClassNotFound);
        procedure = window_class->second.procedure;
        // Each popup takes the next handle and moves the counter on by 0x10.
        handle = next_handle_;
        next_handle_ += 0x10;
        WindowRecord record;
        record.title = spec.title;
        record.style = spec.style;
        record.ex_style = spec.ex_style;
        record.thread = thread;
        record.rect = spec.rect;
        windows_[handle] = std::move(record);
        // try_emplace gives the thread GUI state without resetting any state it already has.
        gui_.try_emplace(thread);
        PopupRecord popup;
        popup.class_name = spec.class_name;
        // Either the horizontal or the vertical redraw class style makes any size change repaint.
        popup.redraw_on_size = (window_class->second.style & (kCsHRedraw | kCsVRedraw)) != 0;
        // The first paint waits until the popup is visible, because WM_PAINT is only made for
        // visible popups.
        popup.needs_paint = true;
        popups_[handle] = std::move(popup);
    }
    // The procedure is installed after desktop_mutex_ has been released.
    set_window_procedure(handle, std::move(procedure));
    return handle;
}

Status SimWindows::destroy_popup(WindowHandle window) {
    {
        std::lock_guard<std::mutex> lock(desktop_mutex_);
        // The popup entry goes first, so an unknown or already destroyed handle is refused before
        // anything else changes.
        if (popups_.erase(window) == 0) return kStatusInvalidWindowHandle;
        // Drops the hover record so the removed handle is not kept as the window under the cursor.
        if (mouse_window_ == window) mouse_window_ = kNoWindow;
    }
    destroy_window(window);
    // The procedure running now (if any) was copied by dispatch_message and finishes safely.
    remove_window_procedure(window);
    return kStatusSuccess;
}

bool SimWindows::show_window(WindowHandle window, int command) {
    bool was_visible = false;
    {
        std::lock_guard<std::mutex> lock(desktop_mutex_);
        WindowRecord* record = find_locked(window);
        PopupRecord* popup = find_popup_locked(window);
        if (!record || !popup) return false;
        // The previous visibility is the return value for every command.
        was_visible = (record->style & kWsVisible) != 0;
        // Hiding neither requests a paint nor wakes waiters.
        if (command == kSwHide) {
            record->style &= ~kWsVisible;
            return was_visible;
        }
        // Other commands than SW_SHOW show without activating.
        record->style |= kWsVisible;
        // Only a change from hidden to visible requests a paint.
        if (!was_visible) popup->needs_paint = true;
        if (command == kSwShow) activate_locked(window);
    }
    wake_waiters();
    return was_visible;
}

Status SimWindows::set_window_pos(WindowHandle window, WindowHandle insert_after, std::int32_t x, std::int32_t y,
                                  std::int32_t width, std::int32_t height, std::uint32_t flags) {
    if (auto code = failures_.code(WindowsCall::SetWindowPos)) return *code;
    {
        std::lock_guard<std::mutex> lock(desktop_mutex_);
        WindowRecord* record = find_locked(window);
        PopupRecord* popup = find_popup_locked(window);
        if (!record || !popup) return kStatusInvalidWindowHandle;
        Rect old = record->rect;
        // Flags keep parts of the old rectangle: kSwpNoMove with a size of 200 by 100 turns
        // {10,20,60,70} into {10,20,210,120}.
        Point at = (flags & kSwpNoMove) ? Point{old.left, old.top} : Point{x, y};
        std::int32_t w = (flags & kSwpNoSize) ? old.width() : width;
        std::int32_t h = (flags & kSwpNoSize) ? old.height() : height;
        record->rect = Rect{at.x, at.y, at.x + w, at.y + h};
        // Only the two topmost markers change z-order state; any other insert_after value is
        // accepted and ignored.
        if (!(flags & kSwpNoZOrder)) {
            if (insert_after == kHwndTopmost) record->ex_style |= kWsExTopmost;
            else if (insert_after == kHwndNoTopmost) record->ex_style &= ~kWsExTopmost;
        }
        // A pure move never repaints, and a resize repaints only when the class has the redraw
        // styles.
        if (popup->redraw_on_size && (w != old.width() || h != old.height())) popup->needs_paint = true;
        // Without kSwpNoActivate the window becomes the foreground window, even if it is hidden.
        if (!(flags & kSwpNoActivate)) activate_locked(window);
    }
    wake_waiters();
    return kStatusSuccess;
}

Status SimWindows::set_layered_alpha(WindowHandle window, std::uint8_t alpha) {
    if (auto code = failures_.code(WindowsCall::SetLayeredAlpha)) return *code;
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    WindowRecord* record = find_locked(window);
    PopupRecord* popup = find_popup_locked(window);
    if (!record || !popup) return kStatusInvalidWindowHandle;
    // Alpha is kept only for layered windows; otherwise the call fails and the old alpha stays.
    if (!(record->ex_style & kWsExLayered)) return kStatusInvalidParameter;
    popup->alpha = alpha;
    return kStatusSuccess;
}

Result<Rect> SimWindows::window_rect(WindowHandle window) {
    if (auto code = failures_.code(WindowsCall::WindowRect)) return status_error(*code);
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    // Any window record answers, not only popups.
    WindowRecord* record = find_locked(window);
    if (!record) return status_error(kStatusInvalidWindowHandle);
    return record->rect;
}

Status SimWindows::set_timer(WindowHandle window, std::uint64_t id, std::chrono::milliseconds period) {
    if (auto code = failures_.code(WindowsCall::SetTimer)) return *code;
    // A 5 ms request is stored as 10 ms; the clock is read before locking.
    period = std::max(period, kMinimumTimerPeriod);
    MonoTime now = clock().mono_now();
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    PopupRecord* popup = find_popup_locked(window);
    if (!popup) return kStatusInvalidWindowHandle;
    // The first tick comes one period from now; setting an existing id again replaces its period
    // and restarts its schedule.
    popup->timers[id] = PopupTimer{period, now + period};
    return kStatusSuccess;
}

// No scripted failure applies here; an unknown id returns kStatusInvalidParameter.
Status SimWindows::kill_timer(WindowHandle window, std::uint64_t id) {
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    PopupRecord* popup = find_popup_locked(window);
    if (!popup) return kStatusInvalidWindowHandle;
    return popup->timers.erase(id) ? kStatusSuccess : kStatusInvalidParameter;
}

Status SimWindows::track_mouse_leave(WindowHandle window) {
    if (auto code = failures_.code(WindowsCall::TrackMouseLeave)) return *code;
    {
        std::lock_guard<std::mutex> lock(desktop_mutex_);
        PopupRecord* popup = find_popup_locked(window);
        if (!popup) return kStatusInvalidWindowHandle;
        // If the cursor is over this popup now, leave tracking is armed and move_mouse posts the
        // leave later.
        if (popup_at_locked(cursor_) == window) {
            popup->tracking_leave = true;
            return kStatusSuccess;
        }
    }
    // Otherwise the leave is posted at once, after the lock is released, because post_to_window
    // takes desktop_mutex_ itself.
    post_to_window(window, kWmMouseLeave, 0, 0);
    return kStatusSuccess;
}

// The erase flag is ignored.
Status SimWindows::invalidate(WindowHandle window, bool) {
    {
        std::lock_guard<std::mutex> lock(desktop_mutex_);
        PopupRecord* popup = find_popup_locked(window);
        if (!popup) return kStatusInvalidWindowHandle;
        popup->needs_paint = true;
    }
    wake_waiters();
    return kStatusSuccess;
}

PaintSurface* SimWindows::begin_paint(WindowHandle window) {
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    PopupRecord* popup = find_popup_locked(window);
    if (!popup) return nullptr;
    // needs_paint is cleared even when the call then fails, so a failed paint does not bring
    // WM_PAINT back at once.
    popup->needs_paint = false;
    // A second begin_paint before end_paint returns null.
    if (failures_.code(WindowsCall::BeginPaint) || painting_.count(window)) return nullptr;
    // painting_ owns the surface, and the returned pointer stays valid until end_paint.
    auto& surface = painting_[window];
    surface = std::make_unique<RecordingSurface>();
    return surface.get();
}

void SimWindows::end_paint(WindowHandle window) {
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    auto it = painting_.find(window);
    // Without a matching begin_paint this does nothing.
    if (it == painting_.end()) return;
    if (PopupRecord* popup = find_popup_locked(window)) {
        // If the popup was destroyed in the meantime, the recorded calls are dropped but the
        // surface is still freed.
        popup->last_paint = it->second->calls();
        ++popup->paint_count;
    }
    painting_.erase(it);
}

std::int64_t SimWindows::default_window_procedure(const Message& message) {
    if (message.id == kWmPaint) {
        std::lock_guard<std::mutex> lock(desktop_mutex_);
        // A procedure that passes WM_PAINT here without painting gets no further WM_PAINT until
        // something requests a paint again.
        if (PopupRecord* popup = find_popup_locked(message.window)) popup->needs_paint = false;
    }
    return 0;
}

// ---- Messages the pump makes ----

std::optional<Message> SimWindows::popup_message_locked(ThreadId thread, MonoTime now, bool take) {
    // Paints come before timers, each found in popups_ order, and only for popups of the asking
    // thread.
    for (auto& [handle, popup] : popups_) {
        WindowRecord* record = find_locked(handle);
        if (record && record->thread == thread && popup.needs_paint && (record->style & kWsVisible))
            return Message{handle, kWmPaint, 0, 0};
    }
    for (auto& [handle, popup] : popups_) {
        WindowRecord* record = find_locked(handle);
        if (!record || record->thread != thread) continue;
        for (auto& [id, timer] : popup.timers) {
            if (timer.due > now) continue;
            // Only a take reschedules, so popup_message_waiting can peek without consuming. The
            // next due time counts from now: period 10, due 100 and now 135 give one message and a
            // next due time of 145, not several catch-up ticks.
            if (take) timer.due = now + timer.period;
            return Message{handle, kWmTimer, id, 0};
        }
    }
    return std::nullopt;
}

std::optional<Message> SimWindows::next_popup_message() {
    ThreadId self = current_thread_id();
    MonoTime now = clock().mono_now();
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    return popup_message_locked(self, now, true);
}

bool SimWindows::popup_message_waiting(ThreadId thread) {
    MonoTime now = clock().mono_now();
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    return popup_message_locked(thread, now, false).has_value();
}

// The lock is held only to find the owning thread, and posting happens after release; an unknown
// window or a failed post is dropped silently.
void SimWindows::post_to_window(WindowHandle window, std::uint32_t id, std::uint64_t wparam, std::int64_t lparam) {
    ThreadId thread = 0;
    {
        std::lock_guard<std::mutex> lock(desktop_mutex_);
        WindowRecord* record = find_locked(window);
        if (!record) return;
        thread = record->thread;
    }
    (void)post_thread_message(thread, Message{window, id, wparam, lparam});
}

// ---- Scripting ----

// Topmost popups above the others, newer above older.
WindowHandle SimWindows::popup_at_locked(Point screen) {
    // The first pass looks only at topmost popups, and the second at the rest.
    for (bool topmost : {true, false}) {
        // Walking backwards tries newer handles first.
        for (auto it = popups_.rbegin(); it != popups_.rend(); ++it) {
            WindowRecord* record = find_locked(it->first);
            if (!record || !(record->style & kWsVisible)) continue;
            if (((record->ex_style & kWsExTopmost) != 0) != topmost) continue;
            if (contains(record->rect, screen)) return it->first;
        }
    }
    return kNoWindow;
}

void SimWindows::move_mouse(Point screen) {
    WindowHandle left = kNoWindow;
    {
        std::lock_guard<std::mutex> lock(desktop_mutex_);
        cursor_ = screen;
        WindowHandle over = popup_at_locked(screen);
        // A leave is posted only when the previous popup was tracking, and tracking is cleared, so
        // one arming gives one leave.
        if (over != mouse_window_) {
            PopupRecord* previous = find_popup_locked(mouse_window_);
            if (previous && previous->tracking_leave) {
                previous->tracking_leave = false;
                left = mouse_window_;
            }
            mouse_window_ = over;
        }
    }
    // The leave goes out before the move, and both are posted after the lock is released.
    if (left != kNoWindow) post_to_window(left, kWmMouseLeave, 0, 0);
    post_mouse(kWmMouseMove, screen);
}

void SimWindows::post_mouse(std::uint32_t id, Point screen) {
    WindowHandle over = kNoWindow;
    Point client;
    {
        std::lock_guard<std::mutex> lock(desktop_mutex_);
        over = popup_at_locked(screen);
        WindowRecord* record = find_locked(over);
        // Over no visible popup, nothing is posted.
        if (!record) return;
        // Client coordinates are relative to the window's top-left corner: left 100 and top 50
        // turn screen (130,60) into (30,10).
        client = Point{screen.x - record->rect.left, screen.y - record->rect.top};
        // A button press activates the popup unless it has the no-activate extended style.
        if (id == kWmLButtonDown && !(record->ex_style & kWsExNoActivate)) activate_locked(over);
    }
    post_to_window(over, id, 0, mouse_lparam(client));
}

void SimWindows::press_left(Point screen) {
    // Moving first updates hover and leave state before the button message is posted.
    move_mouse(screen);
    post_mouse(kWmLButtonDown, screen);
}

void SimWindows::release_left(Point screen) {
    move_mouse(screen);
    post_mouse(kWmLButtonUp, screen);
}

void SimWindows::click(Point screen) {
    press_left(screen);
    // click moves only once, so the button-up goes to whatever is under the point without a second
    // move message.
    post_mouse(kWmLButtonUp, screen);
}

// Posts directly, ignoring the schedule and whether the id was ever set.
void SimWindows::fire_timer(WindowHandle window, std::uint64_t id) { post_to_window(window, kWmTimer, id, 0); }

void SimWindows::fail_next_popups(std::size_t count, Status status) {
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    // A new call replaces any unused count rather than adding to it.
    popup_failures_left_ = count;
    popup_failure_ = status;
}

std::optional<PopupView> SimWindows::popup(WindowHandle window) {
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    WindowRecord* record = find_locked(window);
    PopupRecord* popup = find_popup_locked(window);
    if (!record || !popup) return std::nullopt;
    PopupView view;
    view.class_name = popup->class_name;
    if (auto window_class = classes_.find(popup->class_name); window_class != classes_.end()) {
        view.class_style = window_class->second.style;
        view.class_cursor = window_class->second.cursor;
    }
    view.title = record->title;
    view.style = record->style;
    view.ex_style = record->ex_style;
    view.thread = record->thread;
    view.rect = record->rect;
    view.visible = (record->style & kWsVisible) != 0;
    view.topmost = (record->ex_style & kWsExTopmost) != 0;
    view.alpha = popup->alpha;
    // Only periods are shown, not due times.
    for (const auto& [id, timer] : popup->timers) view.timers[id] = timer.period;
    view.tracking_leave = popup->tracking_leave;
    view.paint_count = popup->paint_count;
    // A paint counts as pending while it is requested, and also while it is open between
    // begin_paint and end_paint.
    view.paint_pending = popup->needs_paint || painting_.count(window) != 0;
    return view;
}

std::vector<WindowHandle> SimWindows::popups_of_class(std::string_view class_name) {
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    std::vector<WindowHandle> out;
    for (const auto& [handle, popup] : popups_)
        if (popup.class_name == class_name) out.push_back(handle);
    return out;
}

bool SimWindows::class_registered(std::string_view name) {
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    return classes_.find(name) != classes_.end();
}

std::vector<PaintCall> SimWindows::last_paint(WindowHandle window) {
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    PopupRecord* popup = find_popup_locked(window);
    // An unknown window gives an empty list.
    return popup ? popup->last_paint : std::vector<PaintCall>{};
}

}  // namespace qm::platform::sim
