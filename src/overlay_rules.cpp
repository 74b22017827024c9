// The overlay's plain rules: masking, sizing and placement, the caret filter and the caret search.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "overlay.h"
#include "password_detection.h"
#include "platform/platform.h"
#include "support/utf.h"

namespace qm {

namespace {

using platform::Point;
using platform::WindowHandle;

// Three UTF-8 bytes, hence bullet_string's reserve of n · 3.
constexpr const char* kBullet = "\u2022";
// An accessibility caret younger than this is used without asking the detection thread.
constexpr auto kCaretCacheFreshFor = std::chrono::milliseconds(120);
// How long the last usable caret of the same foreground window still counts.
constexpr auto kLastCaretFreshFor = std::chrono::milliseconds(1500);

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t count_of(std::string_view s, char c) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), c)); }

std::string digits_of(std::string_view s) {
    std::string out;
    for (char c : s)
        if (is_digit(c)) out.push_back(c);
    return out;
}

// For "12-3456" this gives "3456". With four digits or fewer, all of them are returned.
std::string last_four_digits(std::string_view s) {
    std::string digits = digits_of(s);
    return digits.size() <= 4 ? digits : digits.substr(digits.size() - 4);
}

// The first `count` characters of a code-point list, and the last `count`, as UTF-8.
std::string first_chars(const std::u32string& chars, std::size_t count) {
    return utf32_to_utf8(std::u32string_view(chars).substr(0, count));
}
std::string last_chars(const std::u32string& chars, std::size_t count) {
    // count must not exceed chars.size(). The callers pass 1 to 3 only for strings of at least 5
    // characters.
    return utf32_to_utf8(std::u32string_view(chars).substr(chars.size() - count));
}

// The first matching rule wins, and n counts bytes. "123456789" becomes five bullets then "6789".
// "123-45-6789", or any 11 bytes with two dashes, becomes the fixed pattern with no digits shown.
std::optional<std::string> mask_number(std::string_view s) {
    std::size_t n = s.size();
    bool all_digits = std::all_of(s.begin(), s.end(), is_digit);
    if (n == 9 && all_digits) return bullet_string(5) + last_four_digits(s);
    if (n == 11 && count_of(s, '-') == 2) return "•••-••-••••";
    std::size_t digits = digits_of(s).size();
    bool card_chars = std::all_of(s.begin(), s.end(), [](char c) { return is_digit(c) || c == '-' || c == ' '; });
    // A card is more than 12 bytes of digits, dashes and spaces with 13 to 19 digits. "4111 1111
    // 1111 1111" becomes "•••• •••• •••• 1111"; 16 plain digits become 12 bullets and "1111".
    if (n > 12 && card_chars && digits >= 13 && digits <= 19) {
        if (s.find('-') != std::string_view::npos) return "••••-••••-••••-" + last_four_digits(s);
        if (s.find(' ') != std::string_view::npos) return "•••• •••• •••• " + last_four_digits(s);
        return bullet_string(digits - 4) + last_four_digits(s);
    }
    // A card test that fails can land here. "1234-5678-9012" has 12 digits, so it becomes
    // "•••-•••-9012"; "(555) 123-4567" becomes "(•••) •••-4567"; "123-4567" becomes "•••-4567".
    if (s.find('-') != std::string_view::npos && digits >= 7 && digits <= 15) {
        if (s.starts_with('(')) return "(•••) •••-" + last_four_digits(s);
        if (count_of(s, '-') == 2) return "•••-•••-" + last_four_digits(s);
        return "•••-" + last_four_digits(s);
    }
    return std::nullopt;
}

std::string mask_text(std::string_view s) {
    std::size_t at = s.find('@');
    if (at != std::string_view::npos && at >= 1) {
        if (at == 1) return std::string(s);
        std::u32string chars = utf8_to_utf32(s);
        return first_chars(chars, 2) + bullet_string(at - 2) + std::string(s.substr(at));
    }
    std::u32string chars = utf8_to_utf32(s);
    std::size_t m = chars.size();
    // Length rules by code points. "abcd" becomes four bullets, "abcdefg" becomes "ab••••g", 12
    // characters keep 2 + 2, and 20 keep 3 + 3.
    if (m <= 4) return bullet_string(m);
    if (m <= 8) return first_chars(chars, 2) + bullet_string(m - 3) + last_chars(chars, 1);
    if (m <= 16) return first_chars(chars, 2) + bullet_string(m - 4) + last_chars(chars, 2);
    return first_chars(chars, 3) + bullet_string(m - 6) + last_chars(chars, 3);
}

// Rust-style lines: split at line feeds, a trailing carriage return dropped, no empty last line.
std::vector<std::string_view> text_lines(std::string_view text) {
    // "a\r\nb\n" gives "a" and "b"; an empty text gives no lines.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

std::int32_t saturate(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Rounded half away from zero and saturated; not-a-number becomes 0.
std::int32_t to_pixel(double value) {
    if (std::isnan(value)) return 0;
    // std::round takes halves away from zero: 2.5 becomes 3 and −2.5 becomes −3.
    double rounded = std::round(value);
    if (rounded <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (rounded >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rounded);
}

// An age read off the injectable clock; a time in the future counts as now.
std::chrono::nanoseconds age_of(MonoTime at) {
    return std::max(std::chrono::nanoseconds(0), std::chrono::nanoseconds(clock().mono_now() - at));
}

// Source 1: the accessibility caret, from a fresh cache entry or a request.
std::optional<Point> automation_caret() {
    // A failed lock or an empty cache falls through to a request.
    if (auto cache = caret_cache().lock(); cache && **cache) {
        const CaretCacheEntry& entry = ***cache;
        if (age_of(entry.at) <= kCaretCacheFreshFor) return Point{to_pixel(entry.x), to_pixel(entry.y)};
    }
    // Waits at most kCaretWait for the detection thread's reply.
    auto answer = request_caret_position(kCaretWait);
    if (!answer) {
        fmt::print(stderr, "[password_detection] Failed to send caret request: {}\n", answer.error().message());
        return std::nullopt;
    }
    // A timeout (outer none) and a caret the thread could not find (inner none) both give none
    // without a log line.
    if (!*answer || !**answer) return std::nullopt;
    const CaretPosition& position = ***answer;
    return Point{to_pixel(position.x), to_pixel(position.y)};
}

// Sources 2 and 3: the caret a GUI thread reports, in screen pixels.
std::optional<Point> gui_thread_caret(platform::ThreadId thread) {
    auto& windows = platform::windows();
    auto info = windows.gui_thread_info(thread);
    if (!info || info->caret == platform::kNoWindow) return std::nullopt;
    // The top-left of the caret rectangle is given in the caret window's client coordinates.
    auto screen = windows.client_to_screen(info->caret, Point{info->caret_rect.left, info->caret_rect.top});
    if (!screen) return std::nullopt;
    return *screen;
}

// Used only when the entry is for the same window and at most 1.5 s old. A failed lock or no entry
// gives none.
std::optional<Point> last_caret_of(WindowHandle foreground) {
    auto entry = last_caret().lock();
    if (!entry || !**entry) return std::nullopt;
    const LastCaretEntry& last = ***entry;
    if (last.window != foreground || age_of(last.at) > kLastCaretFreshFor) return std::nullopt;
    return Point{last.x, last.y};
}

}  // namespace

// For n 3 the result is three bullets, nine bytes.
std::string bullet_string(std::size_t n) {
    std::string out;
    out.reserve(n * 3);
    for (std::size_t i = 0; i < n; ++i) out += kBullet;
    return out;
}

std::string masked_replacement(std::string_view replacement) {
    if (auto number = mask_number(replacement)) return *number;
    return mask_text(replacement);
}

std::string overlay_shown_text(std::string_view replacement, bool is_sensitive) {
    if (!is_sensitive) return std::string(replacement);
    return "🔐 " + masked_replacement(replacement);
}

// The widest line is the one with the most code points, ties going to the last. Width is 76 plus 7
// per character below U+1F000 and 14 per character above, clamped to 100..500. "🔐 ••••" gives 76 +
// 14 + 7 + 28 = 125; an empty text gives 76, raised to 100.
std::int32_t overlay_width(std::string_view shown_text) {
    std::string_view widest = shown_text;  // when the text has no line
    std::size_t most = 0;
    for (std::string_view line : text_lines(shown_text)) {
        std::size_t chars = utf8_to_utf32(line).size();
        if (chars >= most) {  // the last of equally long lines
            widest = line;
            most = chars;
        }
    }
    std::int64_t width = 76;
    for (char32_t c : utf8_to_utf32(widest)) width += c < 0x1F000 ? 7 : 14;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(width, 100, 500));
}

std::int32_t overlay_height(std::string_view shown_text, std::int32_t width) {
    // Counts the whole text's bytes, not per-line code points. At width 300, (300 − 52) / 7 ≈
    // 35.4, so 40 bytes take ceil(1.13) = 2 lines, giving 42.
    double chars_per_line = (width - 52) / 7.0;
    auto lines = static_cast<std::int64_t>(std::ceil(static_cast<double>(shown_text.size()) / chars_per_line));
    lines = std::max<std::int64_t>(lines, 1);
    return saturate(std::max<std::int64_t>(13 * lines + 16, 40));
}

Point overlay_position(std::int32_t x, std::int32_t y, std::string_view trigger, std::int32_t width,
                       std::int32_t height) {
    auto& windows = platform::windows();
    std::int64_t screen_width = windows.system_metrics(platform::kSmCxScreen);
    std::int64_t screen_height = windows.system_metrics(platform::kSmCyScreen);
    // Moves 8 pixels left per trigger character, so the popup starts near where the trigger began.
    std::int64_t left = std::int64_t{x} - 8 * static_cast<std::int64_t>(utf8_to_utf32(trigger).size());
    if (left + width > screen_width) left = screen_width - width - 10;
    std::int64_t top = std::int64_t{y} - height - 8;
    // With too little room above, the popup goes 25 pixels below the caret. A caret at (200, 50)
    // with a 3-character trigger and h 40 gives top 2, so it moves to 75, and left is 176.
    if (top < 10) top = std::int64_t{y} + 25;
    if (top + height > screen_height) top = screen_height - height - 10;
    // Applied last, so the 10-pixel left margin wins over the right-edge correction.
    left = std::max<std::int64_t>(left, 10);
    return Point{saturate(left), saturate(top)};
}

// Triggers shorter than 2 characters are never rejected. A point within 2 of the screen origin is
// rejected. A point within 3 of the client origin on either axis is also rejected. Failed look-ups
// count as usable.
bool caret_is_unusable(std::size_t trigger_chars, WindowHandle window, std::int32_t x, std::int32_t y) {
    if (trigger_chars < 2) return false;
    if (std::llabs(x) <= 2 && std::llabs(y) <= 2) return true;
    if (window == platform::kNoWindow) return false;
    auto& windows = platform::windows();
    if (!windows.client_rect(window)) return false;
    auto origin = windows.client_to_screen(window, Point{0, 0});
    if (!origin) return false;
    return std::llabs(std::int64_t{x} - origin->x) < 3 || std::llabs(std::int64_t{y} - origin->y) < 3;
}

// Order: the accessibility caret; the foreground window's GUI thread; thread 0; the foreground
// window's recent caret; the mouse cursor. Only the first three are filtered, and a usable one is
// recorded as the last caret.
std::optional<Point> find_overlay_caret(std::size_t trigger_chars, WindowHandle foreground) {
    auto usable = [&](const std::optional<Point>& p) {
        return p && !caret_is_unusable(trigger_chars, foreground, p->x, p->y);
    };
    std::optional<Point> found = automation_caret();
    if (!usable(found) && foreground != platform::kNoWindow) {
        auto thread = platform::windows().window_thread_id(foreground);
        found = gui_thread_caret(thread ? *thread : 0);  // a failed look-up reads as thread 0
    }
    // Also the second try when there is no foreground window.
    if (!usable(found)) found = gui_thread_caret(0);
    // Recorded only for a real foreground window; the point is returned either way.
    if (usable(found)) return store_last_caret(foreground, found->x, found->y);
    if (foreground != platform::kNoWindow) {
        if (auto last = last_caret_of(foreground)) return last;
    }
    auto cursor = platform::windows().cursor_pos();
    if (cursor) return *cursor;
    return std::nullopt;
}

}  // namespace qm
