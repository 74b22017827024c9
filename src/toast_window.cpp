// The toast window: showing and queueing requests, expiry, the close box and hover, and painting.

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "platform/control.h"
#include "platform/platform.h"
#include "support/utf.h"
#include "theme_detection.h"
#include "toast.h"

namespace qm {

namespace {

using platform::Point;
using platform::Rect;
using platform::WindowHandle;

// The expiry check runs every 100 ms, so a toast goes away up to about 100 ms after its duration,
// or later while the cursor rests on it.
constexpr std::uint64_t kExpiryTimer = 1;
constexpr auto kExpiryPeriod = std::chrono::milliseconds(100);
constexpr std::int32_t kWidth = 350;
constexpr std::int32_t kInitialHeight = 50;
const platform::Font kTitleFont{-13, 600, true, "Segoe UI Variable"};
const platform::Font kMessageFont{-12, 400, true, "Segoe UI Variable"};

// Nothing throws while holding these locks, so a poisoned one is not expected; should it happen,
// reads give the item's resting value and writes are skipped rather than stopping the program.
template <typename T>
T read(Guarded<T>& item, T fallback = T{}) {
    auto guard = item.lock();
    return guard ? *guard.value() : fallback;
}

template <typename T, typename V>
void write(Guarded<T>& item, V&& value) {
    if (auto guard = item.lock()) *guard.value() = std::forward<V>(value);
}

ToastState& state() { return toast_state(); }

// The 20 by 20 close box in client coordinates, edges included; draw_toast paints its rounded
// square and cross inside the same square.
bool in_close_box(Point p) { return p.x >= 322 && p.x <= 342 && p.y >= 8 && p.y <= 28; }

std::int32_t screen_width() { return platform::windows().system_metrics(platform::kSmCxScreen); }
std::int32_t screen_height() { return platform::windows().system_metrics(platform::kSmCyScreen); }

// False while nothing is shown; if the stored duration cannot be read, the 4000 ms default
// applies.
bool duration_passed() {
    auto shown_at = read(state().shown_at);
    if (!shown_at) return false;
    auto elapsed = clock().mono_now() - *shown_at;
    return elapsed >= std::chrono::milliseconds(read(state().duration_ms, kDefaultToastDurationMs));
}

// Both edges of the window rectangle count as on it; a failed query counts as off it.
bool cursor_on(WindowHandle window) {
    auto& windows = platform::windows();
    auto cursor = windows.cursor_pos();
    auto rect = windows.window_rect(window);
    if (!cursor || !rect) return false;
    return cursor->x >= rect->left && cursor->x <= rect->right && cursor->y >= rect->top && cursor->y <= rect->bottom;
}

// Takes the oldest queued request; the pending lock is released when this returns.
std::optional<ToastRequest> pop_pending() {
    auto pending = state().pending.lock();
    if (!pending || pending.value()->empty()) return std::nullopt;
    ToastRequest next = std::move(pending.value()->front());
    pending.value()->pop_front();
    return next;
}

// Shows one request in a new window; false, with the toast counted as gone, when no window can be made.
bool start_toast(ToastRequest request) {
    // hide_toast empties the window slot, so the read below normally finds nothing and each toast
    // gets a fresh popup.
    hide_toast();
    write(state().title, std::move(request.title));
    write(state().message, std::move(request.message));
    write(state().warning, request.warning);
    write(state().duration_ms, request.duration_ms.value_or(kDefaultToastDurationMs));
    // The start time is recorded before the window exists and cleared again if creation fails, so
    // the toast then counts as gone.
    write(state().shown_at, clock().mono_now());
    // The window is first placed 50 px tall. Screen width minus 370 leaves 20 px right of the 350
    // px window, and screen height minus 120 leaves 70 px below it; painting then resizes it to
    // fit the text.
    auto& windows = platform::windows();
    std::optional<WindowHandle> window = read(state().window);
    if (!window) {
        // No-activate keeps focus where it was, layered lets the alpha be set below, and tool
        // window plus topmost keep it off the taskbar and above other windows.
        std::uint32_t ex_style =
            platform::kWsExNoActivate | platform::kWsExLayered | platform::kWsExToolWindow | platform::kWsExTopmost;
        auto made = windows.create_popup(
            {kToastClassName, kToastWindowTitle, platform::kWsPopup, ex_style, {0, 0, kWidth, kInitialHeight}});
        if (!made) {
            fmt::print(stderr, "Failed to create toast window: {}\n", made.error().message());
            write(state().shown_at, std::nullopt);
            return false;
        }
        window = *made;
        write(state().window, *made);
    }
    (void)windows.set_window_pos(*window, platform::kHwndTopmost, screen_width() - 370, screen_height() - 120, kWidth,
                                 kInitialHeight, platform::kSwpNoActivate);
    (void)windows.set_layered_alpha(*window, 255);
    (void)windows.set_timer(*window, kExpiryTimer, kExpiryPeriod);
    (void)windows.show_window(*window, platform::kSwShowNa);
    return true;
}

// ---- Painting ----

struct ToastColours {
    platform::Colour background;
    platform::Colour text;
    platform::Colour close_fill;
    platform::Colour cross_hover;
    platform::Colour cross;
};

// Picked anew at each paint from is_dark_mode, so a theme change shows on the next repaint.
ToastColours toast_colours(bool dark) {
    if (dark) return {0x302D2D, 0xFFFFFF, 0x413F3F, 0xFFFFFF, 0xB3B3B3};
    return {0xF3F3F3, 0x000000, 0xE0E0E0, 0x000000, 0x757774};
}

// Keeps the right edge 20 px and the bottom edge 70 px inside the screen at the measured height.
void fit_height(WindowHandle window, std::int32_t h) {
    auto& windows = platform::windows();
    auto rect = windows.window_rect(window);
    // A paint that measures the same height returns here, so it does not move the window and
    // trigger yet another repaint.
    if (!rect || rect->height() == h) return;
    (void)windows.set_window_pos(window, platform::kHwndTopmost, screen_width() - 370, screen_height() - h - 70,
                                 kWidth, h, platform::kSwpNoActivate);
}

void draw_toast(WindowHandle window, platform::PaintSurface& surface) {
    std::u16string title = utf8_to_utf16(read(state().title));
    std::u16string message = utf8_to_utf16(read(state().message));
    ToastColours colours = toast_colours(is_dark_mode());
    surface.set_text_colour(colours.text);
    surface.set_transparent_background(true);

    surface.set_font(kTitleFont);
    Rect title_box{12, 8, 338, 1000};
    // The first pass only measures: with kDtCalcRect the call returns the text height without
    // drawing, here the title's height t.
    std::int32_t t = surface.draw_text(title, title_box, platform::kDtCalcRect | platform::kDtWordBreak);
    surface.set_font(kMessageFont);
    Rect message_box{12, t + 12, 338, 2000};
    std::int32_t m = surface.draw_text(
        message, message_box, platform::kDtEditControl | platform::kDtCalcRect | platform::kDtWordBreak);
    // The message may use at most 120 - t px, and the window is 20 px taller than its text, held
    // between 50 and 140. With t = 18 and m = 300, shown_m = 102 and h = 140; with m = 16, h = 54.
    std::int32_t shown_m = std::min(m, 120 - t);
    std::int32_t h = std::min(140, std::max(50, t + shown_m + 20));
    fit_height(window, h);

    // The second pass draws into boxes cut to the measured heights, so a message longer than
    // shown_m is clipped at its box's bottom.
    surface.fill_rect(Rect{0, 0, kWidth, h}, colours.background);
    surface.set_font(kTitleFont);
    title_box = Rect{12, 8, 338, t + 8};
    surface.draw_text(title, title_box, platform::kDtWordBreak);
    surface.set_font(kMessageFont);
    message_box = Rect{12, t + 12, 338, t + shown_m + 12};
    surface.draw_text(message, message_box, platform::kDtEditControl | platform::kDtWordBreak);

    bool hover = read(state().close_hover);
    // A filled rounded square marks the close box only while hovered; the cross is drawn either
    // way, in the hover colour when hovered.
    if (hover) {
        surface.set_pen(platform::Pen{});
        surface.set_brush(colours.close_fill);
        surface.round_rect(Rect{322, 8, 342, 28}, 4, 4);
    }
    surface.set_pen({1, hover ? colours.cross_hover : colours.cross});
    surface.move_to({328, 14});
    surface.line_to({336, 22});
    surface.move_to({336, 14});
    surface.line_to({328, 22});
    surface.set_pen(platform::Pen{});
}

void paint_toast(WindowHandle window) {
    auto& windows = platform::windows();
    platform::PaintSurface* surface = windows.begin_paint(window);
    // Draws only while a window is recorded; end_paint runs even when begin_paint gave no surface.
    if (surface && read(state().window)) draw_toast(window, *surface);
    windows.end_paint(window);
}

// ---- Mouse ----

void on_mouse_move(const platform::Message& message) {
    // Repaints only when the hover state flips. Mouse-leave tracking is requested on each move, so
    // a leave message arrives when the cursor exits.
    bool over = in_close_box(platform::mouse_point(message));
    bool changed = false;
    if (auto hover = state().close_hover.lock()) {
        changed = *hover.value() != over;
        *hover.value() = over;
    }
    auto& windows = platform::windows();
    if (changed) (void)windows.invalidate(message.window, false);
    (void)windows.track_mouse_leave(message.window);
}

void on_mouse_leave(const platform::Message& message) {
    write(state().close_hover, false);
    // Expiry is held off while the cursor is on the toast, so leaving after the duration has
    // passed dismisses it at once.
    if (read(state().shown_at) && duration_passed()) show_next_toast();
    else (void)platform::windows().invalidate(message.window, false);
}

Json toast_json(std::string title, std::string message, bool warning) {
    return Json{{"title", std::move(title)}, {"message", std::move(message)}, {"warning", warning}};
}

// The control socket's "toasts": the toast on screen (null when none) and those waiting for it.
Result<Json> answer_toasts_command(const Json&) {
    Json shown = nullptr;
    if (read(state().shown_at)) shown = toast_json(read(state().title), read(state().message), read(state().warning));
    Json pending = Json::array();
    auto queue = state().pending.lock();
    if (!queue) return make_error("Failed to read the pending toasts: {}", queue.error().message());
    // Each queued request appears with its title, message and warning flag; its duration is left
    // out.
    for (const auto& request : *queue.value()) pending.push_back(toast_json(request.title, request.message, request.warning));
    return Json{{"shown", std::move(shown)}, {"pending", std::move(pending)}};
}

// Registered during static initialisation; the flag itself is never read.
[[maybe_unused]] const bool g_toasts_command = platform::register_control_command("toasts", answer_toasts_command);

}  // namespace

ToastState& toast_state() {
    static auto* toast = new ToastState;
    return *toast;
}

platform::Status register_toast_window_class() {
    // The horizontal and vertical redraw styles repaint the whole window whenever fit_height
    // resizes it.
    return platform::windows().register_class(
        {kToastClassName, platform::kCsHRedraw | platform::kCsVRedraw, toast_window_proc, 0});
}

void show_toast_now(std::string title, std::string message, bool warning, std::optional<std::uint64_t> duration_ms) {
    // The default duration is filled in here, so requests shown from this path always carry one.
    ToastRequest request{std::move(title), std::move(message), warning, duration_ms.value_or(kDefaultToastDurationMs)};
    // While a toast is on screen the request waits in the queue; a failed pending lock drops it.
    if (read(state().shown_at)) {
        if (auto pending = state().pending.lock()) pending.value()->push_back(std::move(request));
        return;
    }
    // A request whose window cannot be made falls through to the queue.
    if (!start_toast(std::move(request))) show_next_toast();
}

// The pending lock is released before the next request is shown, so a failed window can move on
// to the one after it without taking that lock again.
void show_next_toast() {
    // Hides the current toast before the queue is tried, so nothing stays on screen when the queue
    // is empty.
    hide_toast();
    while (auto next = pop_pending()) {
        if (start_toast(std::move(*next))) return;
    }
}

void check_toast_expiry() {
    auto window = read(state().window);
    if (!read(state().shown_at) || !window) return;
    // A toast under the cursor outlives its duration until the cursor leaves.
    if (cursor_on(*window)) return;
    if (duration_passed()) show_next_toast();
}

void hide_toast() {
    auto& windows = platform::windows();
    std::optional<WindowHandle> window;
    // Taking the handle out under the lock means a second call finds nothing, so the same window
    // is never destroyed twice.
    if (auto slot = state().window.lock()) window = std::exchange(*slot.value(), std::nullopt);
    if (window) {
        (void)windows.kill_timer(*window, kExpiryTimer);
        (void)windows.show_window(*window, platform::kSwHide);
        (void)windows.destroy_popup(*window);
    }
    // Cleared even with no window, so show_toast_now starts the next request at once.
    write(state().shown_at, std::nullopt);
    write(state().close_hover, false);
}

std::int64_t toast_window_proc(const platform::Message& message) {
    switch (message.id) {
        case platform::kWmTimer:
            if (message.wparam == kExpiryTimer) check_toast_expiry();
            return 0;
        case platform::kWmMouseMove: on_mouse_move(message); return 0;
        case platform::kWmLButtonDown:
            // A click in the close box dismisses the toast early and shows the next queued one;
            // clicks elsewhere do nothing.
            if (in_close_box(platform::mouse_point(message))) show_next_toast();
            return 0;
        case platform::kWmMouseLeave: on_mouse_leave(message); return 0;
        case platform::kWmPaint: paint_toast(message.window); return 0;
        default: return platform::windows().default_window_procedure(message);
    }
}

}  // namespace qm
