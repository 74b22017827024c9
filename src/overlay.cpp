// The overlay window: its state, start-up and shutdown, the show step, hiding, the window
// procedure and painting.

#include "overlay.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "hook.h"
#include "platform/control.h"
#include "platform/platform.h"
#include "rtf_parser.h"
#include "support/utf.h"
#include "theme_detection.h"

namespace qm {

namespace {

using platform::Point;
using platform::Rect;
using platform::WindowHandle;

// Also fixes the text column's left edge: the icon is drawn at x 12, and the text starts at x 36.
constexpr std::int32_t kIconSize = 16;
// Set on the surface before the measuring draw_text, so the measured height and the drawn text use
// the same font.
const platform::Font kOverlayFont{-12, 400, true, "Segoe UI Variable"};

// Every value's lock: one found poisoned leaves the popup in an unknown state, so the program stops.
template <typename T>
typename Guarded<T>::Guard lock_or_die(Guarded<T>& value) {
    auto guard = value.lock();
    if (!guard) {
        fmt::print(stderr, "Warning: Mutex lock failed (poisoned) in overlay handler: {}\n", guard.error().message());
        fmt::print(stderr, "Critical overlay mutex poisoned - cannot continue\n");
        std::fflush(stderr);
        // std::_Exit runs no destructors or atexit handlers and does not flush streams, so the
        // explicit flush above is what gets the two lines out.
        std::_Exit(1);
    }
    // The caller holds the value's lock for as long as it keeps the returned guard.
    return std::move(guard).value();
}

// Copies the value and releases its lock at once. Two reads in a row can therefore see values from
// different updates.
template <typename T>
T read(Guarded<T>& value) {
    return *lock_or_die(value);
}

template <typename T, typename V>
void write(Guarded<T>& value, V&& next) {
    *lock_or_die(value) = std::forward<V>(next);
}

// The 20 × 20 close box in the top-right corner, edges included. For w 300 that is x 272..292 and
// y 8..28, the same rectangle draw_close_box outlines.
bool in_close_box(Point p, std::int32_t w) { return p.x >= w - 28 && p.x <= w - 8 && p.y >= 8 && p.y <= 28; }

bool in_body(Point p, std::int32_t w, std::int32_t h) { return p.x >= 36 && p.x <= w - 40 && p.y >= 8 && p.y <= h - 8; }

// The popup is light in the dark theme and dark in the light one.
struct OverlayColours {
    platform::Colour background;
    platform::Colour border;
    platform::Colour text;
    platform::Colour close_fill;
    platform::Colour cross;
};
// A dark theme picks the light palette. The cross is 0x000000 in both palettes.
OverlayColours overlay_colours(bool dark) {
    if (dark) return {0xF3F3F3, 0xD0D0D0, 0x000000, 0xE0E0E0, 0x000000};
    return {0x302D2D, 0x404040, 0xFFFFFF, 0x413F3F, 0x000000};
}

// Repaints only when the hover flag flips, so moves that stay inside or outside the box cause no
// repaint.
void on_mouse_move(const platform::Message& message) {
    OverlayState& state = overlay_state();
    bool over = in_close_box(platform::mouse_point(message), read(state.width));
    bool changed = false;
    {
        auto hover = lock_or_die(state.hover);
        // The comparison and the update happen under one lock, so two messages cannot both see a
        // change.
        changed = *hover != over;
        *hover = over;
    }
    if (changed) (void)platform::windows().invalidate(message.window, false);
}

// Only a press on the close box is recorded, to light it. The action itself is taken on release.
void on_button_down(const platform::Message& message) {
    OverlayState& state = overlay_state();
    if (!in_close_box(platform::mouse_point(message), read(state.width))) return;
    write(state.pressed, true);
    (void)platform::windows().invalidate(message.window, false);
}

// Runs the typing on a detached thread so that the window procedure returns at once. The thread
// owns both strings.
void start_accept_thread(std::string trigger, std::string replacement) {
    try {
        std::thread(accept_overlay_replacement, std::move(trigger), std::move(replacement)).detach();
    } catch (const std::system_error&) {
        // A click that cannot start its typing is ignored, as a lost click would be.
    }
}

// What happens depends only on where the button is released. A release over the close box drops
// the match even if the press began elsewhere.
void on_button_up(const platform::Message& message) {
    OverlayState& state = overlay_state();
    // Cleared on every release, so a press that slid off the box stops lighting it.
    write(state.pressed, false);
    (void)platform::windows().invalidate(message.window, false);
    Point p = platform::mouse_point(message);
    std::int32_t w = read(state.width);
    if (in_close_box(p, w)) {
        // The close box drops the pending match as well as the popup, unlike the body click below.
        clear_pending_match();
        hide_overlay();
    } else if (in_body(p, w, read(state.height))) {
        auto trigger = read(state.trigger);
        auto replacement = read(state.replacement);
        // Each value is read under its own lock, and a hide from elsewhere may clear either one.
        // When one is missing, the click is ignored.
        if (!trigger || !replacement) return;
        hide_overlay();  // the pending match stays; the typing empties the buffer, so a commit finds nothing
        // The local copies are unaffected by hide_overlay having just cleared the state's copies.
        start_accept_thread(std::move(*trigger), std::move(*replacement));
    }
}

// A decoded image that is already 16 × 16 is used as is; any other size is scaled with Lanczos-3.
// A failed decode gives none.
std::optional<RgbaImage> make_icon() {
    auto decoded = decode_ico(app_icon_ico());
    if (!decoded) return std::nullopt;
    if (decoded->width == kIconSize && decoded->height == kIconSize) return std::move(decoded).value();
    RgbaImage scaled = scale_lanczos3(*decoded, kIconSize, kIconSize);
    // A 16 × 16 RGBA image holds 16 · 16 · 4 = 1024 bytes; any other size counts as a failure.
    if (scaled.pixels.size() != std::size_t{kIconSize} * kIconSize * 4) return std::nullopt;
    return scaled;
}

// The icon, made now when no earlier paint managed it; none when it cannot be made.
std::optional<RgbaImage> overlay_icon() {
    // The lock is held while the icon is made, so two paints cannot both make it. A failure leaves
    // none, and the next paint tries again.
    auto icon = lock_or_die(overlay_state().icon);
    if (!*icon) *icon = make_icon();
    return *icon;
}

// Resizes the window to the measured height, keeping it placed by the caret when there is one.
void correct_height(WindowHandle window, std::int32_t w, std::int32_t h) {
    auto& windows = platform::windows();
    auto rect = windows.window_rect(window);
    // The class is registered with the redraw-on-resize styles, so every resize repaints. Stopping
    // when the height already matches ends that cycle.
    if (!rect || rect->height() == h) return;
    auto caret = read(overlay_state().caret);
    auto trigger = read(overlay_state().trigger);
    // The popup sits at y − h − 8, so a taller popup must move up; the position is recomputed with
    // the new height. Without a caret or trigger, it keeps its current top-left.
    Point at = caret && trigger ? overlay_position(caret->x, caret->y, *trigger, w, h) : Point{rect->left, rect->top};
    (void)windows.set_window_pos(window, platform::kHwndTopmost, at.x, at.y, w, h, platform::kSwpNoActivate);
}

// The rounded fill appears only while lit. The cross is always drawn: two 8-pixel diagonals
// centred at (w − 18, 18), the box's centre.
void draw_close_box(platform::PaintSurface& surface, const OverlayColours& colours, std::int32_t w, bool lit) {
    if (lit) {
        surface.set_pen({1, colours.border});
        surface.set_brush(colours.close_fill);
        surface.round_rect(Rect{w - 28, 8, w - 8, 28}, 4, 4);
    }
    surface.set_pen({1, colours.cross});
    surface.move_to({w - 22, 14});
    surface.line_to({w - 14, 22});
    surface.move_to({w - 14, 14});
    surface.line_to({w - 22, 22});
}

// Measures the text, stores the measured height and resizes the window, then draws. The frame uses
// stored_h, read before the measurement.
void draw_overlay(WindowHandle window, platform::PaintSurface& surface) {
    OverlayState& state = overlay_state();
    std::u16string text = utf8_to_utf16(read(state.shown_text));
    std::int32_t w = read(state.width);
    std::int32_t stored_h = read(state.height);
    std::optional<RgbaImage> icon = overlay_icon();
    OverlayColours colours = overlay_colours(is_dark_mode());

    auto client = platform::windows().client_rect(window);
    // Falls back to the stored size when the client rectangle cannot be read.
    surface.fill_rect(client ? *client : Rect{0, 0, w, stored_h}, colours.background);
    surface.set_pen({1, colours.border});
    surface.set_brush(colours.background);
    surface.round_rect(Rect{0, 0, w, stored_h}, 12, 12);
    surface.set_text_colour(colours.text);
    surface.set_transparent_background(true);
    surface.set_font(kOverlayFont);

    // The 1000-pixel bottom only bounds the measuring pass; its result th is the wrapped text's
    // height.
    Rect measured{36, 8, w - 40, 1000};
    std::int32_t th = surface.draw_text(text, measured, platform::kDtCalcRect | platform::kDtWordBreak);
    // Text plus 8 above and below, at least 40. One 13-pixel line gives 29, raised to 40; three
    // lines give 55.
    std::int32_t h = std::max(th + 16, 40);
    write(state.height, h);
    correct_height(window, w, h);

    // Centres the text vertically. With th 13 and h 40: (40 − 29) / 2 + 8 = 13; whenever h = th +
    // 16, top is 8.
    std::int32_t top = (h - th - 16) / 2 + 8;
    // Centres the icon on the text block. With th 13, (13 − 16) / 2 truncates to −1, so the icon's
    // top is 12.
    if (icon) surface.draw_icon({12, top + (th - kIconSize) / 2}, kIconSize, kIconSize, *icon);
    Rect box{36, top, w - 40, top + th};
    surface.draw_text(text, box, platform::kDtWordBreak);
    draw_close_box(surface, colours, w, read(state.hover) || read(state.pressed));
}

void paint_overlay(WindowHandle window) {
    auto& windows = platform::windows();
    // end_paint below runs even when begin_paint gives no surface.
    if (platform::PaintSurface* surface = windows.begin_paint(window)) draw_overlay(window, *surface);
    windows.end_paint(window);
}

}  // namespace

// Created with new and never deleted, so no destructor runs at exit. The static's first
// initialisation is thread-safe.
OverlayState& overlay_state() {
    static auto* state = new OverlayState;
    return *state;
}

// The register_class result is ignored; a failure shows up in create_popup. The popup starts at
// (0, 0), 500 × 40; show_overlay places and sizes it before each showing.
Result<void> create_overlay_window() {
    auto& windows = platform::windows();
    auto cursor = windows.load_arrow_cursor();
    if (!cursor) return cursor.error();
    (void)windows.register_class(
        {kOverlayClassName, platform::kCsHRedraw | platform::kCsVRedraw, overlay_wnd_proc, *cursor});
    std::uint32_t ex_style =
        platform::kWsExNoActivate | platform::kWsExLayered | platform::kWsExToolWindow | platform::kWsExTopmost;
    auto window = windows.create_popup({kOverlayClassName, kOverlayTitle, platform::kWsPopup, ex_style, {0, 0, 500, 40}});
    if (!window) return window.error();
    (void)windows.set_layered_alpha(*window, kOverlayAlpha);
    write(overlay_state().window, *window);
    platform::name_control_window("overlay", *window);  // what the control socket's "overlay" reads
    return {};
}

// The handle is taken out under the lock and destroyed after the lock is released. A second call,
// and any later show_overlay, then finds none and does nothing.
void destroy_overlay_window() {
    std::optional<WindowHandle> window;
    {
        auto slot = lock_or_die(overlay_state().window);
        window = std::exchange(*slot, std::nullopt);
    }
    if (!window) return;
    platform::name_control_window("overlay", platform::kNoWindow);
    (void)platform::windows().destroy_popup(*window);
}

// The caret search runs first. No caret hides any earlier preview, even when pop-ups are off,
// because the setting is checked only after it.
void show_overlay(std::string_view trigger, std::string_view replacement, bool is_sensitive) {
    auto& windows = platform::windows();
    WindowHandle foreground = windows.foreground_window();
    // The trigger's length is counted in code points, not bytes.
    std::optional<Point> caret = find_overlay_caret(utf8_to_utf32(trigger).size(), foreground);
    if (!caret) {
        hide_overlay();
        return;
    }
    {
        auto shared = hook_state_handle();
        // The hook state's lock lives only for this check, so it is never held together with an
        // overlay lock.
        if (!shared->lock()->config.show_popup) return;
    }
    std::string shown = overlay_shown_text(replacement, is_sensitive);
    OverlayState& state = overlay_state();
    // Held until the end, so hide_overlay and destroy_overlay_window, which take the same lock,
    // wait until the popup is placed and shown.
    auto window = lock_or_die(state.window);
    if (!*window) return;
    write(state.trigger, std::string(trigger));
    write(state.replacement, std::string(replacement));
    write(state.target_window, windows.foreground_window());
    write(state.caret, *caret);
    // Estimates from the shown text; the first paint replaces the height with a measured one.
    std::int32_t w = overlay_width(shown);
    std::int32_t h = overlay_height(shown, w);
    write(state.shown_text, std::move(shown));
    write(state.width, w);
    write(state.height, h);
    Point at = overlay_position(caret->x, caret->y, trigger, w, h);
    (void)windows.set_window_pos(**window, platform::kHwndTopmost, at.x, at.y, w, h, platform::kSwpNoActivate);
    (void)windows.show_window(**window, platform::kSwShowNa);
}

// Holds the window lock throughout. shown_text, width and height keep their values for the next
// showing to overwrite.
void hide_overlay() {
    OverlayState& state = overlay_state();
    auto window = lock_or_die(state.window);
    if (*window) (void)platform::windows().show_window(**window, platform::kSwHide);
    write(state.trigger, std::nullopt);
    write(state.replacement, std::nullopt);
    write(state.target_window, std::nullopt);
    write(state.caret, std::nullopt);
    // Reset so that the next showing starts with an unlit close box.
    write(state.hover, false);
    write(state.pressed, false);
}

// Handled messages return 0; all others go to the default procedure.
std::int64_t overlay_wnd_proc(const platform::Message& message) {
    switch (message.id) {
        case platform::kWmMouseMove: on_mouse_move(message); return 0;
        case platform::kWmLButtonDown: on_button_down(message); return 0;
        case platform::kWmLButtonUp: on_button_up(message); return 0;
        case platform::kWmPaint: paint_overlay(message.window); return 0;
        default: return platform::windows().default_window_procedure(message);
    }
}

// Runs on the thread started by a body click: the typing first, then the emptying of the buffer.
void accept_overlay_replacement(std::string trigger, std::string replacement) {
    type_replacement(trigger, std::move(replacement));
    clear_typed_buffer();
}

}  // namespace qm
