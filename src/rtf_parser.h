#pragma once
// Typing a replacement into the focused application as synthesised Unicode input, and reducing
// rich text (a small RTF subset) to the plain text that is typed.

#include <cstddef>
#include <string>
#include <string_view>

#include "support/result.h"

namespace qm {

inline constexpr std::size_t kMaxReplacementChars = 10'000;  // code points
inline constexpr std::size_t kMaxBackspaces = 1'000;

// Erases the trigger with one Backspace per character, then types the text (RTF reduced first),
// each line break as Shift+Enter. Problems are written to standard error; what was typed stays.
// The text's storage is overwritten with zeros before it is released.
void type_replacement(std::string_view trigger, std::string text);

// One input call: Shift down, Enter down, Enter up, Shift up.
[[nodiscard]] Result<void> send_line_break();

// The text of the document group, control words translated; nested groups dropped. Never fails.
[[nodiscard]] std::string rtf_to_plain_text(std::string_view rtf);

// True when the text, after its leading white space, begins with "{\rtf".
[[nodiscard]] bool is_rtf_text(std::string_view text);

// Unicode's White_Space property.
[[nodiscard]] bool is_unicode_white_space(char32_t c);

}  // namespace qm
