#pragma once
// Plain types shared by the platform areas.

#include <cstdint>

namespace qm::platform {

// An opaque window identifier; 0 means none.
using WindowHandle = std::uint64_t;
inline constexpr WindowHandle kNoWindow = 0;

// A Windows status code (0 = success).
using Status = std::uint32_t;
inline constexpr Status kStatusSuccess = 0;
inline constexpr Status kStatusFileNotFound = 2;
inline constexpr Status kStatusAccessDenied = 5;
inline constexpr Status kStatusInvalidHandle = 6;
inline constexpr Status kStatusMoreData = 234;

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    [[nodiscard]] std::int32_t width() const { return right - left; }
    [[nodiscard]] std::int32_t height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

}  // namespace qm::platform
