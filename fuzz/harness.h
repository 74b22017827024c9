#pragma once
// What every harness shares: a property check that stops the run, and the guard for code that a
// harness does not link.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace qm::fuzz {

// The harnesses link only the code they exercise; what that code could reach beyond it is
// replaced by functions that stop the run, so a harness that wanders out of its area says so.
[[noreturn]] inline void unreachable(const char* what) {
    std::fprintf(stderr, "fuzz harness reached %s, which it does not link\n", what);
    std::abort();
}

[[noreturn]] inline void property_failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, what);
    std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace qm::fuzz

#define QM_FUZZ_CHECK(condition) \
    ((condition) ? void(0) : ::qm::fuzz::property_failed(#condition, __FILE__, __LINE__))

namespace qm::fuzz {

// True when the message repeats a run of 12 or more letters and digits of the input: error texts
// about outside input name a position and a kind of error, never the input's own text (a token,
// a replacement).
// The text without the names a record reader puts in it itself: fields in backticks (its own keys,
// or a repeated key the input gave) and record names after "struct ". Everything else must come
// from the reader.
inline std::string without_own_names(std::string_view text) {
    // A repeated key may itself hold backticks; that text is the shared parser's whole message.
    constexpr std::string_view kRepeated = "duplicate field `";
    if (text.starts_with(kRepeated)) return std::string(kRepeated);
    constexpr std::string_view kRecord = "struct ";
    std::string out;
    bool inside = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i).starts_with(kRecord)) {
            i += kRecord.size();
            while (i < text.size() && text[i] != ' ') ++i;
            if (i == text.size()) break;
        }
        const char c = text[i];
        if (c == '`') {
            inside = !inside;
        } else if (!inside) {
            out.push_back(c);
        }
    }
    return out;
}

inline bool quotes_input(std::string_view message, std::string_view input) {
    constexpr std::size_t kRun = 12;
    auto is_word = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i <= input.size(); ++i) {
        if (i < input.size() && is_word(input[i])) continue;
        for (std::size_t at = start; at + kRun <= i; ++at)
            if (message.find(input.substr(at, kRun)) != std::string_view::npos) return true;
        start = i + 1;
    }
    return false;
}

}  // namespace qm::fuzz
