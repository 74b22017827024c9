/*
 * Keeps the text as UTF-32 code points, so the caret indexes whole characters rather than bytes or
 * UTF-16 units; UTF-8 is converted only in text() and set_text(). Edits and caret moves work on
 * that index, and caret_rect() turns it into a line and column for the pinned layout. A high
 * surrogate waiting in insert_unit() is dropped by every insert, backspace or set_text, while
 * caret moves keep it.
 */
#include "platform/sim/text_control.h"

#include <algorithm>

#include "support/utf.h"

namespace qm::platform::sim {

std::string TextControl::text() const { return utf32_to_utf8(text_); }

void TextControl::set_text(std::string_view utf8) {
    text_ = utf8_to_utf32(utf8);
    caret_ = text_.size();
    pending_high_.reset();
}

void TextControl::set_caret(std::size_t position) { caret_ = std::min(position, text_.size()); }

Rect TextControl::caret_rect() const {
    std::size_t line_start = caret_;
    while (line_start > 0 && text_[line_start - 1] != U'\n') --line_start;
    auto column = static_cast<std::int32_t>(caret_ - line_start);
    auto line = static_cast<std::int32_t>(
        std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(line_start), U'\n'));
    std::int32_t left = kTextMargin + column * kCharWidth;
    std::int32_t top = kTextMargin + line * kLineHeight;
    return Rect{left, top, left + 1, top + kLineHeight};
}

void TextControl::insert(char32_t code_point) {
    pending_high_.reset();
    text_.insert(text_.begin() + static_cast<std::ptrdiff_t>(caret_), code_point);
    ++caret_;
}

void TextControl::insert_unit(char16_t unit) {
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        pending_high_ = unit;
        return;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        if (!pending_high_) return;  // a lone low half makes nothing
        // The high half's offset from 0xD800 gives the top ten bits and the low half's offset from
        // 0xDC00 the bottom ten; insert() then clears the pending half, so each high half pairs
        // only once.
        char32_t cp = 0x10000 + ((static_cast<char32_t>(*pending_high_) - 0xD800) << 10) + (unit - 0xDC00);
        insert(cp);
        return;
    }
    // Any unit outside the surrogate ranges is a whole code point and goes in directly, dropping
    // an unpaired high half.
    insert(unit);
}

void TextControl::backspace() {
    pending_high_.reset();
    if (caret_ == 0) return;
    // Removes the code point before the caret, a whole character even when it came from a
    // surrogate pair.
    text_.erase(caret_ - 1, 1);
    --caret_;
}

void TextControl::move_left() {
    if (caret_ > 0) --caret_;
}

void TextControl::move_right() {
    if (caret_ < text_.size()) ++caret_;
}

void TextControl::move_home() {
    while (caret_ > 0 && text_[caret_ - 1] != U'\n') --caret_;
}

void TextControl::move_end() {
    while (caret_ < text_.size() && text_[caret_] != U'\n') ++caret_;
}

}  // namespace qm::platform::sim
