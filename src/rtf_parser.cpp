/*
 * Types a replacement in place of a trigger the user just typed. It first sends one Backspace
 * press and release per trigger code point, then keystrokes for each character. Text that starts
 * with "{\rtf" after leading white space is first turned into plain text by rtf_to_plain_text.
 * That function follows brace depth, translates a few control words, keeps text only from the
 * outermost group and then trims trailing white space from each line. Every copy of the text is
 * held in a ZeroOnExit, so its storage is overwritten however the scope ends.
 */
#include "rtf_parser.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <span>

#include <fmt/format.h>

// pcre2.h requires this to be defined before it is included; 8 selects the UTF-8 API that
// is_alphabetic uses.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "platform/platform.h"
#include "support/clock.h"
#include "support/hex.h"
#include "support/utf.h"

namespace qm {

namespace {

using platform::KeyInput;

constexpr auto kPauseBeforeErase = std::chrono::milliseconds(50);
constexpr auto kPauseBeforeText = std::chrono::milliseconds(20);

void report(std::string_view line) { fmt::print(stderr, "{}\n", line); }

// Overwrites a text's whole storage when the scope ends, however it ends.
template <typename Text>
class ZeroOnExit {
public:
    explicit ZeroOnExit(Text& text) : text_(text) {}
    // Wipes the whole capacity, not just the size, so bytes left over from earlier, longer
    // contents are also overwritten.
    ~ZeroOnExit() {
        secure_zero(text_.data(), text_.capacity() * sizeof(typename Text::value_type));
        text_.clear();
    }
    ZeroOnExit(const ZeroOnExit&) = delete;
    ZeroOnExit& operator=(const ZeroOnExit&) = delete;

private:
    Text& text_;
};

bool send(std::span<const KeyInput> inputs) { return platform::keyboard().send_input(inputs) != 0; }

Result<void> send_backspaces(std::size_t count) {
    // The count limit is checked before anything is sent. A failure part-way leaves the earlier
    // backspaces already delivered.
    if (count > kMaxBackspaces) return make_error("Too many backspaces requested: {}", count);
    const std::array<KeyInput, 2> press{KeyInput{platform::kVkBack, 0, 0},
                                        KeyInput{platform::kVkBack, 0, platform::kKeyEventKeyUp}};
    for (std::size_t i = 0; i < count; ++i)
        if (!send(press)) return Error("Failed to send backspace input");
    return {};
}

bool send_code_unit(char16_t unit) {
    // The code unit travels as the scan code with the Unicode flag and no virtual key, so the
    // target receives the character itself, independent of the keyboard layout.
    auto scan = static_cast<std::uint16_t>(unit);
    const std::array<KeyInput, 2> press{
        KeyInput{0, scan, platform::kKeyEventUnicode},
        KeyInput{0, scan, platform::kKeyEventUnicode | platform::kKeyEventKeyUp}};
    return send(press);
}

Result<void> send_character(char32_t c) {
    bool sent;
    // Code points above 0xFFFF go out as a surrogate pair, high unit first. U+1F600 gives v =
    // 0xF600, then 0xD83D and 0xDE00. If the high unit fails, the low unit is not sent.
    if (c > 0xFFFF) {
        char32_t v = c - 0x10000;
        sent = send_code_unit(static_cast<char16_t>(0xD800 + (v >> 10))) &&
               send_code_unit(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
        sent = send_code_unit(static_cast<char16_t>(c));
    }
    if (sent) return {};
    std::string shown;
    append_utf8(shown, c);
    return make_error("Failed to send character input: '{}'", shown);
}

bool is_line_break_pair(char32_t first, char32_t second) {
    // CR LF and LF CR each count as one break, but "\n\n" counts as two.
    return (first == U'\n' && second == U'\r') || (first == U'\r' && second == U'\n');
}

Result<void> type_characters(const std::u32string& chars) {
    for (std::size_t i = 0; i < chars.size(); ++i) {
        char32_t c = chars[i];
        if (c == U'\n' || c == U'\r') {
            // Every break, of either kind, is typed as Shift+Enter.
            if (i + 1 < chars.size() && is_line_break_pair(c, chars[i + 1])) ++i;
            if (auto sent = send_line_break(); !sent)
                return make_error("Failed to send line break: {}", sent.error().message());
            continue;
        }
        if (auto sent = send_character(c); !sent) return sent;
    }
    return {};
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_rtf_text(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto lead = static_cast<unsigned char>(text[pos]);
        // Lead bytes decide the step: below 0x80 is 1 byte, below 0xE0 is 2, below 0xF0 is 3, and
        // everything else is 4. Skipping stops at the first character that is not white space or
        // cannot be decoded.
        std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::u32string c = utf8_to_utf32(text.substr(pos, len));
        if (c.empty() || !is_unicode_white_space(c.front())) break;
        pos += len;
    }
    return text.substr(pos).starts_with("{\\rtf");
}

Result<void> send_line_break() {
    using namespace platform;
    const std::array<KeyInput, 4> inputs{
        KeyInput{kVkShift, 0, 0}, KeyInput{kVkReturn, 0, 0}, KeyInput{kVkReturn, 0, kKeyEventKeyUp},
        KeyInput{kVkShift, 0, kKeyEventKeyUp}};
    if (!send(inputs)) return Error("Failed to send Shift+Enter for line break");
    return {};
}

void type_replacement(std::string_view trigger, std::string text) {
    // The text is taken by value so that this copy can be wiped on every return path, including
    // the early ones.
    ZeroOnExit<std::string> wipe_text(text);
    if (trigger.empty()) {
        report("Warning: Attempted replacement with empty trigger");
        return;
    }
    std::u32string chars = utf8_to_utf32(text);
    ZeroOnExit<std::u32string> wipe_chars(chars);
    // The length limit applies to the text as given, before any RTF conversion.
    if (chars.size() > kMaxReplacementChars) {
        report(fmt::format("Warning: Replacement text too long: {} chars", chars.size()));
        return;
    }
    if (is_rtf_text(text)) {
        std::string plain = rtf_to_plain_text(text);
        ZeroOnExit<std::string> wipe_plain(plain);
        // The old characters are zeroed before the assignment, which may move them to new storage.
        secure_zero(chars.data(), chars.capacity() * sizeof(char32_t));
        chars = utf8_to_utf32(plain);
    }
    clock().sleep_for(kPauseBeforeErase);
    // One backspace is sent per code point of the trigger.
    if (auto erased = send_backspaces(utf8_to_utf32(trigger).size()); !erased) {
        report(fmt::format("Error sending backspaces: {}", erased.error().message()));
        return;
    }
    clock().sleep_for(kPauseBeforeText);
    if (auto typed = type_characters(chars); !typed)
        report(fmt::format("Error sending replacement text: {}", typed.error().message()));
}

// ---- Rich text ----

namespace {

bool is_alphabetic(char32_t c) {
    if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    // The pattern is compiled once, on the first non-ASCII call. If compilation fails, every
    // non-ASCII character counts as not alphabetic.
    static pcre2_code* const pattern = [] {
        int code = 0;
        PCRE2_SIZE offset = 0;
        return pcre2_compile(reinterpret_cast<PCRE2_SPTR>("^\\p{Alphabetic}$"), PCRE2_ZERO_TERMINATED,
                             PCRE2_UTF | PCRE2_UCP, &code, &offset, nullptr);
    }();
    if (!pattern) return false;
    std::string utf8;
    append_utf8(utf8, c);
    pcre2_match_data* match = pcre2_match_data_create_from_pattern(pattern, nullptr);
    int rc = pcre2_match(pattern, reinterpret_cast<PCRE2_SPTR>(utf8.data()), utf8.size(), 0, 0, match, nullptr);
    pcre2_match_data_free(match);
    return rc > 0;
}

bool is_hex_digit(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}

char32_t hex_value(char32_t c) {
    if (c <= U'9') return c - U'0';
    // Only meaningful for a hex digit. OR-ing 0x20 lowercases a letter: 'B' (0x42) becomes 'b',
    // giving 11.
    return (c | 0x20) - U'a' + 10;
}

void append_word_output(std::u32string_view word, std::u32string& out) {
    struct Translation {
        std::u32string_view word;
        char32_t output;
    };
    static constexpr std::array<Translation, 10> kWords{{
        {U"par", U'\n'}, {U"line", U'\n'}, {U"tab", U'\t'}, {U"emdash", 0x2014}, {U"endash", 0x2013},
        {U"bullet", 0x2022}, {U"ldblquote", U'"'}, {U"rdblquote", U'"'}, {U"lquote", U'\''}, {U"rquote", U'\''},
    }};
    // Words not in the table add nothing. Both double-quote words map to a straight '"' and both
    // single-quote words map to a straight '\''.
    for (const auto& t : kWords)
        if (t.word == word) out.push_back(t.output);
}

// Reads the control sequence after a backslash at `i`; returns where reading goes on.
std::size_t read_control(const std::u32string& in, std::size_t i, std::u32string& out) {
    // On entry, i is just past the backslash.
    if (i >= in.size()) return i;
    char32_t c = in[i];
    if (is_alphabetic(c)) {
        std::size_t start = i;
        while (i < in.size() && is_alphabetic(in[i])) ++i;
        append_word_output(std::u32string_view(in).substr(start, i - start), out);
        while (i < in.size() && (in[i] == U'-' || (in[i] >= U'0' && in[i] <= U'9'))) ++i;
        if (i < in.size() && in[i] == U' ') ++i;
        return i;
    }
    if (c == U'\'') {
        // The two characters after the apostrophe are read whether or not they are hexadecimal.
        if (i + 2 < in.size() && is_hex_digit(in[i + 1]) && is_hex_digit(in[i + 2]))
            out.push_back(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
        return std::min(i + 3, in.size());
    }
    // These escaped symbols emit themselves. Any other single character after a backslash is
    // consumed and produces nothing.
    if (c == U'-' || c == U'\\' || c == U'_' || c == U'{' || c == U'}') out.push_back(c);
    return i + 1;
}

// Matches the C0 controls and DEL through the C1 range.
bool is_control_character(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The text may be a secret: buffers are sized once and wiped, never grown.
std::string join_trimmed_lines(const std::u32string& text) {
    // The output never exceeds the input, so reserving the input size means it never reallocates.
    std::u32string out;
    out.reserve(text.size());
    ZeroOnExit<std::u32string> wipe_out(out);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(U'\n', start);
        std::size_t stop = end == std::u32string::npos ? text.size() : end;
        std::size_t last = stop;
        while (last > start && is_unicode_white_space(text[last - 1])) --last;
        // A newline goes before every line except the first. start > 0 still inserts it when the
        // first line was empty. For example, "a  \nb" becomes "a\nb".
        if (!out.empty() || start > 0) out.push_back(U'\n');
        out.append(text, start, last - start);
        if (end == std::u32string::npos) break;
        start = end + 1;
    }
    return utf32_to_utf8(out);
}

}  // namespace

// Control sequences are translated at any depth, so \par inside a nested group still yields a line
// break. Literal characters are kept only at depth 1 or less, which drops nested groups such as
// tables.
std::string rtf_to_plain_text(std::string_view rtf) {
    std::u32string in = utf8_to_utf32(rtf);
    ZeroOnExit<std::u32string> wipe_in(in);
    std::u32string out;
    out.reserve(in.size());  // every character written is read from at least one
    ZeroOnExit<std::u32string> wipe_out(out);
    int depth = 0;
    std::size_t i = 0;
    while (i < in.size()) {
        char32_t c = in[i++];
        if (c == U'{') {
            ++depth;
        } else if (c == U'}') {
            --depth;
        } else if (c == U'\\') {
            i = read_control(in, i, out);
        } else if (depth <= 1 && (!is_control_character(c) || c == U'\t' || c == U'\n' || c == U'\r')) {
            out.push_back(c);
        }
    }
    return join_trimmed_lines(out);
}

}  // namespace qm
