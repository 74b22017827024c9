#pragma once
// The content of a simulated text control: code points and a caret, edited as an edit control does.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace qm::platform::sim {

// Layout of a control's text, pinned so that caret rectangles are predictable: the caret of line
// l, column c (both from 0) is at (kTextMargin + c * kCharWidth, kTextMargin + l * kLineHeight)
// in the control's client coordinates, 1 px wide and one line high.
inline constexpr std::int32_t kTextMargin = 4;
inline constexpr std::int32_t kCharWidth = 7;
inline constexpr std::int32_t kLineHeight = 16;

class TextControl {
public:
    [[nodiscard]] std::string text() const;
    // Replaces the content; the caret goes to its end.
    void set_text(std::string_view utf8);
    [[nodiscard]] std::size_t caret() const { return caret_; }
    // Clamped to the content's length.
    void set_caret(std::size_t position);
    [[nodiscard]] Rect caret_rect() const;

    void insert(char32_t code_point);
    // A Unicode record: a high surrogate waits for its low half, so that a pair makes one character.
    void insert_unit(char16_t unit);
    void backspace();
    void move_left();
    void move_right();
    void move_home();
    void move_end();

private:
    std::u32string text_;
    std::size_t caret_ = 0;
    std::optional<char16_t> pending_high_;
};

}  // namespace qm::platform::sim
