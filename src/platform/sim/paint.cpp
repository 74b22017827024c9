/*
 * Measures text deterministically and records drawing calls instead of drawing them. text_metrics
 * turns a font height into a character width and a line height. layout_text uses those to split
 * text into lines, wrap the lines through wrap_line and break_word, and size the resulting box.
 * RecordingSurface copies its current pen, brush, font, text colour and background mode into each
 * call and appends it through record, which can be scripted to refuse one variant kind. draw_text
 * records before it measures, so a refused call returns 0 and leaves the rectangle unchanged.
 */
#include "platform/sim/paint.h"

#include <algorithm>
#include <cstdlib>

namespace qm::platform::sim {

TextMetrics text_metrics(const Font& font) {
    // Only the magnitude counts, so a height of -20 measures the same as 20.
    std::int32_t h = font.height == 0 ? 12 : std::abs(font.height);
    // The +6 rounds the twelfths to the nearest pixel: height 20 gives (140+6)/12 = 12 px per
    // character and (320+6)/12 = 27 px per line, and height 1 still gives 1 and 1 through the max.
    return {std::max(1, (h * 7 + 6) / 12), std::max(1, (h * 16 + 6) / 12)};
}

namespace {

// The counters skip only the second unit of a pair, so the leading unit stands for the whole
// character.
bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Characters as the measurer counts them: a surrogate pair is one.
std::int32_t char_count(const std::u16string& s) {
    std::int32_t n = 0;
    for (char16_t c : s)
        if (!is_low_surrogate(c)) ++n;
    return n;
}

std::vector<std::u16string> split_lines(const std::u16string& text) {
    // Starting with one empty line makes empty text one empty line, and makes a trailing line feed
    // add an empty last line.
    std::vector<std::u16string> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The CR of a CR LF is dropped so that the LF alone ends the line; a lone CR still ends
        // one, so a, CR, LF, b and a, CR, b both give the lines a and b.
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
        if (text[i] == u'\n' || text[i] == u'\r') lines.emplace_back();
        else lines.back().push_back(text[i]);
    }
    return lines;
}

// Breaks one word wider than the line between characters.
void break_word(const std::u16string& word, std::int32_t per_line, std::vector<std::u16string>& out) {
    std::u16string piece;
    std::int32_t count = 0;
    for (std::size_t i = 0; i < word.size(); ++i) {
        // A new piece starts only before a unit that is not a low surrogate, so a pair is never
        // split; with per_line 3, abcdefg gives abc, def and g.
        if (!is_low_surrogate(word[i]) && count == per_line) {
            out.push_back(piece);
            piece.clear();
            count = 0;
        }
        piece.push_back(word[i]);
        if (!is_low_surrogate(word[i])) ++count;
    }
    // The last piece is always pushed, so out gains at least one entry.
    out.push_back(piece);
}

void wrap_line(const std::u16string& line, std::int32_t per_line, bool break_words, std::vector<std::u16string>& out) {
    std::u16string current;
    std::size_t pos = 0;
    bool any = false;
    // Using <= lets a trailing blank produce a final empty word; consecutive blanks give empty
    // words that are joined back with a blank, which keeps the extra spaces.
    while (pos <= line.size()) {
        std::size_t blank = line.find(u' ', pos);
        std::u16string word = line.substr(pos, blank == std::u16string::npos ? std::u16string::npos : blank - pos);
        std::u16string candidate = current.empty() ? word : current + u' ' + word;
        // A word is always taken onto an empty line even if it is too wide; with per_line 5, ab cd
        // ef gives ab cd (5 characters) and then ef.
        if (!current.empty() && char_count(candidate) > per_line) {
            out.push_back(current);
            any = true;
            current = word;
        } else {
            current = candidate;
        }
        // Only a single word can exceed the width here, because a longer candidate was refused
        // above; its full pieces are emitted and the last one stays current so that later words
        // can join it.
        if (break_words && char_count(current) > per_line) {
            std::vector<std::u16string> pieces;
            break_word(current, per_line, pieces);
            out.insert(out.end(), pieces.begin(), pieces.end() - 1);
            current = pieces.back();
            any = true;
        }
        if (blank == std::u16string::npos) break;
        pos = blank + 1;
    }
    // any keeps an empty source line as one empty layout line, so blank lines still take height.
    if (!current.empty() || !any) out.push_back(current);
}

}  // namespace

TextLayout layout_text(const std::u16string& text, const Font& font, std::int32_t max_width, std::uint32_t flags) {
    TextMetrics m = text_metrics(font);
    TextLayout layout;
    std::vector<std::u16string> lines =
        (flags & kDtSingleLine) ? std::vector<std::u16string>{text} : split_lines(text);
    // A width of 50 with 7 px characters allows 7 per line; a zero or negative width still allows
    // 1.
    std::int32_t per_line = std::max(1, max_width / m.char_width);
    for (const auto& line : lines) {
        if (flags & kDtWordBreak) wrap_line(line, per_line, (flags & kDtEditControl) != 0, layout.lines);
        else layout.lines.push_back(line);
    }
    // Over-wide words without kDtEditControl can make width exceed max_width.
    for (const auto& line : layout.lines) layout.width = std::max(layout.width, char_count(line) * m.char_width);
    layout.height = static_cast<std::int32_t>(layout.lines.size()) * m.line_height;
    return layout;
}

bool RecordingSurface::record(PaintCall call) {
    // index() follows the order of the PaintCall variant; the default of -1 never matches, and a
    // refused call is not stored.
    if (static_cast<int>(call.index()) == failing_kind_) return false;
    calls_.push_back(std::move(call));
    return true;
}

bool RecordingSurface::fill_rect(const Rect& rect, Colour colour) { return record(FillCall{rect, colour}); }

bool RecordingSurface::round_rect(const Rect& rect, std::int32_t ellipse_width, std::int32_t ellipse_height) {
    return record(RoundRectCall{rect, ellipse_width, ellipse_height, pen_, brush_});
}

// Moving is never recorded and never fails.
bool RecordingSurface::move_to(Point point) {
    position_ = point;
    return true;
}

bool RecordingSurface::line_to(Point point) {
    bool ok = record(LineCall{position_, point, pen_});
    // The position advances only on success, so after a refused line the next segment starts from
    // the old point.
    if (ok) position_ = point;
    return ok;
}

std::int32_t RecordingSurface::draw_text(const std::u16string& text, Rect& rect, std::uint32_t flags) {
    bool measure = (flags & kDtCalcRect) != 0;
    if (!record(TextCall{text, rect, flags, font_, text_colour_, transparent_, measure})) return 0;
    // Wrapping uses the width of the incoming rectangle whether or not kDtCalcRect is set.
    TextLayout layout = layout_text(text, font_, rect.width(), flags);
    // Measuring keeps the top-left corner and sets right and bottom from the layout; the height is
    // returned either way.
    if (measure) {
        rect.right = rect.left + layout.width;
        rect.bottom = rect.top + layout.height;
    }
    return layout.height;
}

bool RecordingSurface::draw_icon(Point at, std::int32_t width, std::int32_t height, const RgbaImage& image) {
    // Only the dimensions of the image are kept, not its pixels.
    return record(IconCall{at, width, height, image.width, image.height});
}

}  // namespace qm::platform::sim
