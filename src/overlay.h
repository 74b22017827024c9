#pragma once
// The preview popup near the caret: one window for the whole run that is only moved, resized,
// shown and hidden. It previews the pending match (masked when sensitive), never takes the focus,
// types the replacement when its body is clicked and drops the match from its close box.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app_icon.h"
#include "platform/windows.h"
#include "support/guarded.h"
#include "support/result.h"

namespace qm {

inline constexpr const char* kOverlayClassName = "OrvexQuillmateOverlay";
inline constexpr const char* kOverlayTitle = "Quillmate Overlay";
inline constexpr std::uint8_t kOverlayAlpha = 230;

// The popup's values, each behind its own lock. A lock found poisoned ends the program.
struct OverlayState {
    Guarded<std::optional<platform::WindowHandle>> window;
    Guarded<std::optional<std::string>> trigger;
    Guarded<std::optional<std::string>> replacement;  // clear text, typed on a click
    // The foreground window when the preview was shown; the focus watch compares against it.
    Guarded<std::optional<platform::WindowHandle>> target_window;
    Guarded<std::optional<platform::Point>> caret;  // where the popup was placed from
    Guarded<std::string> shown_text;
    Guarded<std::int32_t> width{300};
    Guarded<std::int32_t> height{40};
    Guarded<bool> hover;    // the cursor is over the close box
    Guarded<bool> pressed;  // the left button went down on the close box
    Guarded<std::optional<RgbaImage>> icon;  // 16 × 16, made at the first paint that manages it
};

// The process's overlay state, made on first use and never destroyed.
OverlayState& overlay_state();

// Start-up: registers the window class, creates the hidden popup, makes it 230/255 opaque and
// keeps it in the state. The error is the system's, for a cursor or window that cannot be had.
[[nodiscard]] Result<void> create_overlay_window();
// Shutdown: takes the window out of the state and destroys it.
void destroy_overlay_window();

// Previews a new pending match near the caret when the pop-up setting allows it. Called after the
// keyboard engine has released its lock.
void show_overlay(std::string_view trigger, std::string_view replacement, bool is_sensitive);

// Hides the popup and forgets the previewed match.
void hide_overlay();

// Painting and mouse handling of the popup window.
std::int64_t overlay_wnd_proc(const platform::Message& message);

// Body of the thread a click on the popup starts: types the replacement, then empties the buffer.
void accept_overlay_replacement(std::string trigger, std::string replacement);

// ---- The rules the show step is made of ----

// n times U+2022.
[[nodiscard]] std::string bullet_string(std::size_t n);
// The masked form of a sensitive replacement.
[[nodiscard]] std::string masked_replacement(std::string_view replacement);
// What the popup shows: the replacement, or the lock sign and the masked form.
[[nodiscard]] std::string overlay_shown_text(std::string_view replacement, bool is_sensitive);
// The estimates the show step sizes the popup by (the first paint corrects the height).
[[nodiscard]] std::int32_t overlay_width(std::string_view shown_text);
[[nodiscard]] std::int32_t overlay_height(std::string_view shown_text, std::int32_t width);
// The popup's top-left for a caret, kept inside the screen.
[[nodiscard]] platform::Point overlay_position(std::int32_t x, std::int32_t y, std::string_view trigger,
                                               std::int32_t width, std::int32_t height);
// A caret position that is most likely made up: at the screen origin or the window's client origin.
[[nodiscard]] bool caret_is_unusable(std::size_t trigger_chars, platform::WindowHandle window, std::int32_t x,
                                     std::int32_t y);
// The caret search, its five sources in order; none when every source fails.
[[nodiscard]] std::optional<platform::Point> find_overlay_caret(std::size_t trigger_chars,
                                                                platform::WindowHandle foreground);

}  // namespace qm
