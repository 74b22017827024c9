/*
 * Validates text and converts it between UTF-8, UTF-16 and UTF-32. decode_one is the shared strict
 * decoder: it refuses overlong forms, surrogate code points, values above U+10FFFF and sequences
 * cut short, and on any failure moves on by one byte so the caller can resume at the next byte.
 * The validator stops at the first failure, while the UTF-8 readers put U+FFFD in place of each
 * refused byte. The writers go through append_utf8, and UTF-16 input with an unpaired surrogate is
 * refused rather than replaced.
 */
#include "support/utf.h"

#include <cstdint>
#include <cstring>

namespace qm {

namespace {
// Decodes one code point at pos; returns false on malformed input (pos moves by one).
bool decode_one(std::string_view s, std::size_t& pos, char32_t& out) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = byte(pos);
    std::size_t len;
    char32_t cp;
    // ASCII bytes are their own code points.
    if (c < 0x80) { out = c; ++pos; return true; }
    // The lead byte's pattern gives the sequence length: 110xxxxx starts two bytes, 1110xxxx three
    // and 11110xxx four. A stray continuation byte or 0xF8 to 0xFF matches none of these and
    // fails.
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else { ++pos; return false; }
    // A sequence cut off by the end of the text fails.
    if (pos + len > s.size()) { ++pos; return false; }
    for (std::size_t i = 1; i < len; ++i) {
        unsigned char cc = byte(pos + i);
        // Every following byte must have the form 10xxxxxx; its low six bits are shifted into the
        // code point.
        if ((cc & 0xC0) != 0x80) { ++pos; return false; }
        cp = (cp << 6) | (cc & 0x3F);
    }
    // An overlong form encodes a value that a shorter sequence could hold: C0 80 decodes to 0,
    // which needs only one byte.
    bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++pos; return false; }
    pos += len;
    out = cp;
    return true;
}
}  // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    char32_t cp;
    while (pos < text.size()) {
        // Runs of ASCII, the common case, eight bytes at a time.
        while (pos + 8 <= text.size()) {
            std::uint64_t block;
            std::memcpy(&block, text.data() + pos, sizeof block);
            // The mask tests the top bit of each of the eight bytes; memcpy reads the block
            // without relying on alignment.
            if (block & 0x8080808080808080ULL) break;
            pos += 8;
        }
        // One non-ASCII sequence is decoded before the eight-byte scan resumes.
        if (pos < text.size() && !decode_one(text, pos, cp)) return false;
    }
    return true;
}

// Each result below is sized once: growing would free buffers that still hold the text, and the
// text may be a secret.

std::u32string utf8_to_utf32(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());  // never more code points than bytes
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp;
        // Each refused byte becomes its own U+FFFD: a truncated E2 82 at the end gives two
        // replacement characters.
        out.push_back(decode_one(text, pos, cp) ? cp : U'\uFFFD');
    }
    return out;
}

namespace {
// These thresholds match the branches of append_utf8, so the reservation in utf32_to_utf8 is
// exact.
std::size_t utf8_length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }
}  // namespace

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string utf32_to_utf8(std::u32string_view text) {
    std::size_t size = 0;
    for (char32_t cp : text) size += utf8_length(cp);
    std::string out;
    out.reserve(size);
    for (char32_t cp : text) append_utf8(out, cp);
    return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());  // never more code units than bytes
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp;
        if (!decode_one(text, pos, cp)) cp = U'\uFFFD';
        // Code points above the Basic Multilingual Plane become a surrogate pair: U+1F600 becomes
        // 0xF600 after subtracting 0x10000, and then D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

Result<std::string> utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(3 * text.size());  // a pair of units makes four bytes, a lone unit at most three
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate needs a low one (DC00 to DFFF) right after it.
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return make_error("unpaired surrogate at position {}", i);
            // This reverses the split: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            // A low surrogate with no high one before it is refused.
            return make_error("unpaired surrogate at position {}", i);
        }
        append_utf8(out, u);
    }
    return out;
}

}  // namespace qm
