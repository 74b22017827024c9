// The rich-text reducer: its output is valid UTF-8 with trimmed lines, and plain text written
// back as rich text (braces and backslashes escaped, control characters as \'hh) reduces to the
// same text.
#include <string>

#include "harness.h"
#include "rtf_parser.h"
#include "support/utf.h"

using namespace qm;

namespace {

std::string as_rtf(std::string_view plain) {
    std::string out = "{\\rtf1\\ansi ";
    for (char32_t c : utf8_to_utf32(plain)) {
        if (c == U'\\' || c == U'{' || c == U'}') {
            out += '\\';
            out += static_cast<char>(c);
        } else if ((c <= 0x1F || (c >= 0x7F && c <= 0x9F)) && c != U'\t' && c != U'\n' && c != U'\r') {
            out += fmt::format("\\'{:02x}", static_cast<unsigned>(c));
        } else {
            append_utf8(out, c);
        }
    }
    return out + "}";
}

bool lines_are_trimmed(std::string_view text) {
    std::u32string chars = utf8_to_utf32(text);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const bool line_end = i + 1 == chars.size() || chars[i + 1] == U'\n';
        if (line_end && chars[i] != U'\n' && is_unicode_white_space(chars[i])) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string plain = rtf_to_plain_text(fuzz::as_text(data, size));
    QM_FUZZ_CHECK(is_valid_utf8(plain));
    QM_FUZZ_CHECK(lines_are_trimmed(plain));

    // A final empty line is dropped by the reduction, as a final line break is.
    std::string expected = plain;
    if (expected.ends_with('\n')) expected.pop_back();
    QM_FUZZ_CHECK(rtf_to_plain_text(as_rtf(plain)) == expected);
    return 0;
}
