// The simulated desktop's windows: top-level windows and their text controls, focus, caret,
// client geometry, screen and cursor.

#include "platform/platform.h"
#include "platform/sim/windows.h"

namespace qm::platform::sim {

namespace {
// Wraps a status code's text as an Error; every call below that can fail reports its failures this
// way.
Error status_error(Status status) { return Error(status_text(status)); }
}  // namespace

// Callers must already hold desktop_mutex_. Returns null for a handle with no record.
SimWindows::WindowRecord* SimWindows::find_locked(WindowHandle window) {
    auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : &it->second;
}

// Resolves a window to the control that holds its text. A window that has text itself is its own
// control. Otherwise the first direct child with text, in windows_ iteration order, wins;
// grandchildren are not searched. Unknown windows give kNoWindow.
WindowHandle SimWindows::text_control_locked(WindowHandle window) {
    WindowRecord* record = find_locked(window);
    if (!record) return kNoWindow;
    if (record->text) return window;
    for (auto& [handle, child] : windows_)
        if (child.parent == window && child.text) return handle;
    return kNoWindow;
}

TextControl* SimWindows::text_locked(WindowHandle window) {
    WindowRecord* record = find_locked(text_control_locked(window));
    // The dereference rests on text_control_locked, which only returns records that have text.
    return record ? &*record->text : nullptr;
}

// Adds each rect's left and top while walking from the window up through its parents. This treats
// every rect as relative to its parent's origin. For example, a control at (10, 5) inside a
// top-level window at (100, 200) yields (110, 205).
Point SimWindows::client_origin_locked(WindowHandle window) {
    Point origin;
    for (WindowRecord* record = find_locked(window); record; record = find_locked(record->parent)) {
        origin.x += record->rect.left;
        origin.y += record->rect.top;
    }
    return origin;
}

Rect SimWindows::caret_rect_locked(const WindowRecord& record) const {
    // A caret rect set through set_caret_rect takes precedence over the one the text control
    // computes; a record without text and without an override gives an empty Rect.
    if (record.caret_override) return *record.caret_override;
    return record.text ? record.text->caret_rect() : Rect{};
}

// The focused control is the focus recorded for the thread that owns the foreground window. It is
// none when there is no foreground window or that thread has no GUI state.
WindowHandle SimWindows::focused_control_locked() {
    WindowRecord* top = find_locked(foreground_);
    if (!top) return kNoWindow;
    auto it = gui_.find(top->thread);
    return it == gui_.end() ? kNoWindow : it->second.focus;
}

WindowHandle SimWindows::create_window(const WindowSpec& spec) {
    // A zero thread in the spec asks for a fresh thread id. That id is taken before the lock.
    ThreadId thread = spec.thread != 0 ? spec.thread : new_thread_id();
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    WindowHandle handle = next_handle_;
    // Handles advance in steps of 0x10, and only under the lock, so two creations never share a
    // handle.
    next_handle_ += 0x10;
    windows_[handle] = WindowRecord{kNoWindow, spec.title, spec.style, spec.ex_style, thread, spec.rect, {}, false, {}};
    // try_emplace leaves an existing thread's active, focus and caret untouched when a second
    // window joins that thread.
    gui_.try_emplace(thread);
    return handle;
}

// The control takes its parent's thread, so its focus and caret live in the parent's GUI state. An
// unknown parent returns kNoWindow without using up a handle.
WindowHandle SimWindows::create_text_control(WindowHandle parent, const ControlSpec& spec) {
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    WindowRecord* owner = find_locked(parent);
    if (!owner) return kNoWindow;
    WindowHandle handle = next_handle_;
    next_handle_ += 0x10;
    windows_[handle] =
        WindowRecord{parent, "", spec.style, 0, owner->thread, spec.rect, TextControl{}, spec.has_caret, {}};
    return handle;
}

// The password flag goes on both the window and its control. Foreground is set last, once the
// control exists, so set_foreground can hand the focus to it.
WindowHandle SimWindows::open_app(std::string title, bool password) {
    std::uint32_t password_bit = password ? kEsPassword : 0;
    WindowSpec spec;
    spec.title = std::move(title);
    spec.style |= password_bit;
    WindowHandle window = create_window(spec);
    ControlSpec control;
    control.style |= password_bit;
    create_text_control(window, control);
    set_foreground(window);
    return window;
}

// Erases the window and its direct children. Any thread's active, focus or caret handle that no
// longer has a record is then reset, and so is the foreground. The threads' GUI entries themselves
// stay.
void SimWindows::destroy_window(WindowHandle window) {
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    for (auto it = windows_.begin(); it != windows_.end();)
        it = (it->first == window || it->second.parent == window) ? windows_.erase(it) : std::next(it);
    for (auto& [thread, gui] : gui_) {
        if (windows_.count(gui.active) == 0) gui.active = kNoWindow;
        if (windows_.count(gui.focus) == 0) gui.focus = kNoWindow;
        if (windows_.count(gui.caret) == 0) gui.caret = kNoWindow;
    }
    if (windows_.count(foreground_) == 0) foreground_ = kNoWindow;
}

bool SimWindows::has_window(WindowHandle window) {
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    return find_locked(window) != nullptr;
}

// Walks up the parents to the top-level window under the lock. The lock is released before
// set_foreground and set_focus run, because each of them locks the same non-recursive std::mutex.
// A top-level window gets only set_foreground.
bool SimWindows::focus_window(WindowHandle window) {
    WindowHandle top = window;
    {
        std::lock_guard<std::mutex> lock(desktop_mutex_);
        WindowRecord* record = find_locked(window);
        if (!record) return false;
        while (record && record->parent != kNoWindow) {
            top = record->parent;
            record = find_locked(top);
        }
    }
    set_foreground(top);
    if (top != window) set_focus(window);
    return true;
}

// Makes the window foreground and active for its thread, creating that thread's GUI state if it is
// absent.
void SimWindows::set_foreground(WindowHandle window) {
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    WindowRecord* record = find_locked(window);
    if (!record) return;
    foreground_ = window;
    ThreadGui& gui = gui_[record->thread];
    gui.active = window;
    WindowRecord* focused = find_locked(gui.focus);
    // A focus already on this window or one of its direct children is kept, so returning to a
    // window keeps the control the user left.
    if (focused && (gui.focus == window || focused->parent == window)) return;
    WindowHandle control = text_control_locked(window);
    WindowRecord* control_record = find_locked(control);
    // Otherwise focus moves to the window's text control, or to the window itself when it has
    // none. The caret follows only when that control has one.
    gui.focus = control != kNoWindow ? control : window;
    gui.caret = control_record && control_record->has_caret ? control : kNoWindow;
}

void SimWindows::clear_foreground() {
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    foreground_ = kNoWindow;
}

// Moves only the owning thread's focus and caret; the foreground and active windows are unchanged.
void SimWindows::set_focus(WindowHandle control) {
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    WindowRecord* record = find_locked(control);
    if (!record) return;
    ThreadGui& gui = gui_[record->thread];
    gui.focus = control;
    gui.caret = record->has_caret ? control : kNoWindow;
}

void SimWindows::set_style(WindowHandle window, std::uint32_t style) {
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    if (WindowRecord* record = find_locked(window)) record->style = style;
}

void SimWindows::set_screen_size(std::int32_t width, std::int32_t height) {
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    screen_width_ = width;
    screen_height_ = height;
}

void SimWindows::set_cursor_pos(Point point) {
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    cursor_ = point;
}

// Each text and caret accessor resolves the window to its text control first. Without one, reads
// give an empty string or 0 and writes do nothing.
std::string SimWindows::text(WindowHandle window) {
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    TextControl* control = text_locked(window);
    return control ? control->text() : std::string();
}

void SimWindows::set_text(WindowHandle window, std::string_view utf8) {
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    if (TextControl* control = text_locked(window)) control->set_text(utf8);
}

std::size_t SimWindows::caret_position(WindowHandle window) {
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    TextControl* control = text_locked(window);
    return control ? control->caret() : 0;
}

void SimWindows::set_caret_position(WindowHandle window, std::size_t position) {
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    if (TextControl* control = text_locked(window)) control->set_caret(position);
}

// Passing nullopt removes the override, and caret_rect_locked then falls back to the control's own
// caret.
void SimWindows::set_caret_rect(WindowHandle window, std::optional<Rect> rect) {
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    if (WindowRecord* record = find_locked(text_control_locked(window))) record->caret_override = rect;
}

WindowHandle SimWindows::text_control_of(WindowHandle window) {
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    return text_control_locked(window);
}

// Reports the focused control's rectangle in screen pixels: its client origin plus its width and
// height. Its caret is shifted by the same origin. For example, origin (110, 205) and caret {2, 3,
// 4, 19} give {112, 208, 114, 224}. Without a caret, caret_screen_rect keeps its default.
std::optional<FocusedControl> SimWindows::focused_control() {
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    WindowHandle handle = focused_control_locked();
    WindowRecord* record = find_locked(handle);
    if (!record) return std::nullopt;
    Point origin = client_origin_locked(handle);
    FocusedControl out{handle, record->style,
                       Rect{origin.x, origin.y, origin.x + record->rect.width(), origin.y + record->rect.height()}, {}};
    if (record->has_caret) {
        Rect caret = caret_rect_locked(*record);
        out.caret_screen_rect = Rect{caret.left + origin.x, caret.top + origin.y, caret.right + origin.x,
                                     caret.bottom + origin.y};
    }
    return out;
}

void SimWindows::apply_to_focus(const ControlEdit& edit) {
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    WindowRecord* record = find_locked(focused_control_locked());
    // Edits reach only a focused control that holds text; otherwise they are dropped.
    if (!record || !record->text) return;
    TextControl& control = *record->text;
    switch (edit.kind) {
        case ControlEdit::Kind::Insert: control.insert(edit.value); break;
        case ControlEdit::Kind::InsertUnit: control.insert_unit(static_cast<char16_t>(edit.value)); break;
        case ControlEdit::Kind::Backspace: control.backspace(); break;
        case ControlEdit::Kind::Left: control.move_left(); break;
        case ControlEdit::Kind::Right: control.move_right(); break;
        case ControlEdit::Kind::Home: control.move_home(); break;
        case ControlEdit::Kind::End: control.move_end(); break;
    }
}

WindowHandle SimWindows::foreground_window() {
    // A configured failure is checked before the lock. This call has no error channel, so it
    // reports kNoWindow whatever the failure code is.
    if (failures_.code(WindowsCall::ForegroundWindow)) return kNoWindow;
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    return foreground_;
}

Result<std::uint32_t> SimWindows::get_window_long(WindowHandle window, int index) {
    if (auto code = failures_.code(WindowsCall::GetWindowLong)) return status_error(*code);
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    WindowRecord* record = find_locked(window);
    if (!record) return status_error(kStatusInvalidWindowHandle);
    // Only the style and extended-style indexes are served; any other index fails with an invalid
    // parameter.
    if (index == kGwlStyle) return record->style;
    if (index == kGwlExStyle) return record->ex_style;
    return status_error(kStatusInvalidParameter);
}

Result<ThreadId> SimWindows::window_thread_id(WindowHandle window) {
    if (auto code = failures_.code(WindowsCall::WindowThreadId)) return status_error(*code);
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    WindowRecord* record = find_locked(window);
    if (!record) return status_error(kStatusInvalidWindowHandle);
    return record->thread;
}

Result<GuiThreadInfo> SimWindows::gui_thread_info(ThreadId thread) {
    if (auto code = failures_.code(WindowsCall::GuiThreadInfo)) return status_error(*code);
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    // Thread 0 stands for the foreground window's thread. It fails when there is no foreground
    // window.
    if (thread == 0) {
        WindowRecord* top = find_locked(foreground_);
        if (!top) return status_error(kStatusInvalidParameter);
        thread = top->thread;
    }
    auto it = gui_.find(thread);
    if (it == gui_.end()) return status_error(kStatusInvalidParameter);
    GuiThreadInfo info;
    info.active = it->second.active;
    info.focus = it->second.focus;
    info.caret = it->second.caret;
    // The caret rect is filled only while the caret owner still has a record, and it stays in that
    // owner's client coordinates. The flags, capture, menu owner and move-size fields keep their
    // defaults.
    if (WindowRecord* owner = find_locked(info.caret)) info.caret_rect = caret_rect_locked(*owner);
    return info;
}

Result<Rect> SimWindows::client_rect(WindowHandle window) {
    if (auto code = failures_.code(WindowsCall::ClientRect)) return status_error(*code);
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    WindowRecord* record = find_locked(window);
    if (!record) return status_error(kStatusInvalidWindowHandle);
    // The client area has the record's size and is anchored at (0, 0).
    return Rect{0, 0, record->rect.width(), record->rect.height()};
}

Result<Point> SimWindows::client_to_screen(WindowHandle window, Point point) {
    if (auto code = failures_.code(WindowsCall::ClientToScreen)) return status_error(*code);
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    if (!find_locked(window)) return status_error(kStatusInvalidWindowHandle);
    // Converts client to screen coordinates by adding the same origin that focused_control uses.
    Point origin = client_origin_locked(window);
    return Point{origin.x + point.x, origin.y + point.y};
}

std::int32_t SimWindows::system_metrics(int index) {
    // A failure and an unknown index both give 0, matching GetSystemMetrics.
    if (failures_.code(WindowsCall::SystemMetrics)) return 0;
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    if (index == kSmCxScreen) return screen_width_;
    if (index == kSmCyScreen) return screen_height_;
    return 0;
}

Result<Point> SimWindows::cursor_pos() {
    if (auto code = failures_.code(WindowsCall::CursorPos)) return status_error(*code);
    std::lock_guard<std::mutex> lock(desktop_mutex_);
    return cursor_;
}

}  // namespace qm::platform::sim
