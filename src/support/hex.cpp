/*
 * Converts bytes to lower-case hexadecimal and back, and wipes buffers through OpenSSL's
 * OPENSSL_cleanse.
 */
#include "support/hex.h"

#include <openssl/crypto.h>

namespace qm {

// High nibble first: the byte 0xA7 becomes "a7".
std::string to_hex(const std::uint8_t* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0f]);
    }
    return out;
}

namespace {
// Returns -1 for anything outside 0-9, a-f and A-F, which from_hex turns into an error.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

// The odd-length check runs first, so text[i + 1] below is always in range. Example: "0g" fails
// with 'g' at position 1.
Result<Bytes> from_hex(std::string_view text) {
    if (text.size() % 2 != 0) return Error("Odd number of digits");
    Bytes out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = hex_value(text[i]);
        int lo = hex_value(text[i + 1]);
        if (hi < 0 || lo < 0) {
            std::size_t bad = hi < 0 ? i : i + 1;
            return make_error("Invalid character '{}' at position {}", text[bad], bad);
        }
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

// A zero size skips the call, so an empty buffer's data pointer is never passed on.
void secure_zero(void* data, std::size_t size) {
    if (size > 0) OPENSSL_cleanse(data, size);
}

}  // namespace qm
