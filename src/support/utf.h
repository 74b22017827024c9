#pragma once
// UTF-8 / UTF-16 conversions and checks.

#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace qm {

[[nodiscard]] bool is_valid_utf8(std::string_view text);
// Code points of valid UTF-8 (callers check validity first; bad bytes become U+FFFD).
[[nodiscard]] std::u32string utf8_to_utf32(std::string_view text);
[[nodiscard]] std::string utf32_to_utf8(std::u32string_view text);
[[nodiscard]] std::u16string utf8_to_utf16(std::string_view text);
// Refuses unpaired surrogates.
[[nodiscard]] Result<std::string> utf16_to_utf8(std::u16string_view text);
void append_utf8(std::string& out, char32_t code_point);

}  // namespace qm
