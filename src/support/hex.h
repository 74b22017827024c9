#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace qm {

using Bytes = std::vector<std::uint8_t>;

// Lower-case hexadecimal, two digits a byte.
[[nodiscard]] std::string to_hex(const std::uint8_t* data, std::size_t size);
[[nodiscard]] inline std::string to_hex(const Bytes& bytes) { return to_hex(bytes.data(), bytes.size()); }
// Either case; an odd length or a non-hexadecimal character is refused.
[[nodiscard]] Result<Bytes> from_hex(std::string_view text);

// Overwrites a buffer with zeros in a way the optimiser keeps.
void secure_zero(void* data, std::size_t size);
inline void secure_zero(std::string& s) { secure_zero(s.data(), s.size()); }
inline void secure_zero(Bytes& b) { secure_zero(b.data(), b.size()); }

// A text that is overwritten with zeros when released.
class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string text) : text_(std::move(text)) {}
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    SecretString(SecretString&& other) noexcept : text_(std::move(other.text_)) { wipe_moved(other.text_); }
    SecretString& operator=(SecretString&& other) noexcept {
        if (this != &other) {
            secure_zero(text_);
            text_ = std::move(other.text_);
            wipe_moved(other.text_);
        }
        return *this;
    }
    ~SecretString() { secure_zero(text_); }
    [[nodiscard]] const std::string& str() const { return text_; }
    [[nodiscard]] std::string& mutable_str() { return text_; }

private:
    // A moved-from short string may keep its characters in the inline buffer.
    static void wipe_moved(std::string& s) {
        secure_zero(s.data(), s.capacity());
        s.clear();
    }
    std::string text_;
};

}  // namespace qm
