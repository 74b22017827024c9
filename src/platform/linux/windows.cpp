#include "platform/linux/windows.h"

#include "platform/linux/x_util.h"

namespace qm::platform::x11 {

namespace {
// The status a call on a window that no longer exists gives.
constexpr Status kStatusInvalidWindowHandle = 1400;

Error window_error(WindowHandle window) {
    return Error(fmt::format("{}: no such window 0x{:x}", status_text(kStatusInvalidWindowHandle), window));
}
}  // namespace

void LinuxWindows::start(Display* display) {
    std::lock_guard<std::mutex> lock(mutex_);
    display_ = display;
    active_window_ = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    wm_pid_ = XInternAtom(display, "_NET_WM_PID", False);
}

Window LinuxWindows::focus_locked() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus == PointerRoot ? None : focus;
}

// The child of the root that holds the window (the frame under a reparenting window manager).
Window LinuxWindows::top_level_locked(Window window) {
    Window root = DefaultRootWindow(display_);
    while (window != None && window != root) {
        Window parent = None;
        Window returned_root = None;
        Window* children = nullptr;
        unsigned count = 0;
        ErrorTrap trap(display_);
        Status ok = XQueryTree(display_, window, &returned_root, &parent, &children, &count);
        if (children) XFree(children);
        if (!trap.ok() || ok == 0) return None;
        if (parent == root) return window;
        window = parent;
    }
    return None;
}

WindowHandle LinuxWindows::foreground_window() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!display_) return kNoWindow;
    auto active = read_cardinal(display_, DefaultRootWindow(display_), active_window_, XA_WINDOW);
    if (active && *active != None) return *active;
    return focus_locked();
}

Result<std::uint32_t> LinuxWindows::get_window_long(WindowHandle window, int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    XWindowAttributes attributes{};
    ErrorTrap trap(display_);
    Status ok = XGetWindowAttributes(display_, static_cast<Window>(window), &attributes);
    if (!trap.ok() || ok == 0) return window_error(window);
    // X has no password style: whether a field is one is the accessibility answer's to give.
    if (index == kGwlExStyle) return std::uint32_t{0};
    std::uint32_t style = attributes.map_state == IsViewable ? kWsVisible : 0;
    if (attributes.override_redirect) style |= kWsPopup;
    return style;
}

Result<ThreadId> LinuxWindows::window_thread_id(WindowHandle window) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (window == kNoWindow) return window_error(window);
    auto pid = read_cardinal(display_, static_cast<Window>(window), wm_pid_, XA_CARDINAL);
    if (!pid) {
        Window top = top_level_locked(static_cast<Window>(window));
        if (top == None) return window_error(window);
        pid = read_cardinal(display_, top, wm_pid_, XA_CARDINAL);
    }
    return pid.value_or(1);
}

Result<GuiThreadInfo> LinuxWindows::gui_thread_info(ThreadId) {
    std::lock_guard<std::mutex> lock(mutex_);
    GuiThreadInfo info;
    auto active = read_cardinal(display_, DefaultRootWindow(display_), active_window_, XA_WINDOW);
    Window focus = focus_locked();
    info.active = active && *active != None ? *active : focus;
    info.focus = focus;
    // The caret's place comes from accessibility; its owner is the focused window.
    info.caret = focus;
    return info;
}

Result<Rect> LinuxWindows::client_rect(WindowHandle window) {
    std::lock_guard<std::mutex> lock(mutex_);
    XWindowAttributes attributes{};
    ErrorTrap trap(display_);
    Status ok = XGetWindowAttributes(display_, static_cast<Window>(window), &attributes);
    if (!trap.ok() || ok == 0) return window_error(window);
    return Rect{0, 0, attributes.width, attributes.height};
}

Result<Point> LinuxWindows::client_to_screen(WindowHandle window, Point point) {
    std::lock_guard<std::mutex> lock(mutex_);
    int x = 0;
    int y = 0;
    Window child = None;
    ErrorTrap trap(display_);
    Bool ok = XTranslateCoordinates(display_, static_cast<Window>(window), DefaultRootWindow(display_), point.x,
                                    point.y, &x, &y, &child);
    if (!trap.ok() || !ok) return window_error(window);
    return Point{x, y};
}

std::int32_t LinuxWindows::system_metrics(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!display_) return 0;
    int screen = DefaultScreen(display_);
    if (index == kSmCxScreen) return DisplayWidth(display_, screen);
    if (index == kSmCyScreen) return DisplayHeight(display_, screen);
    return 0;
}

Result<Point> LinuxWindows::cursor_pos() {
    std::lock_guard<std::mutex> lock(mutex_);
    Window root = None;
    Window child = None;
    int x = 0;
    int y = 0;
    int wx = 0;
    int wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask))
        return Error("The pointer is on another screen");
    return Point{x, y};
}

}  // namespace qm::platform::x11
