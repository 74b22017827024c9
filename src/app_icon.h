#pragma once
// The application icon: the embedded ICO, its decoder and a Lanczos-3 scaler.

#include <cstdint>
#include <span>
#include <vector>

#include "support/result.h"

namespace qm {

// 8-bit RGBA pixels, rows top to bottom, alpha not premultiplied.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4
};

// The ICO file built into the program.
[[nodiscard]] std::span<const std::uint8_t> app_icon_ico();

// Decodes the largest image of an ICO file (PNG, or a 1-, 4-, 8-, 24- or 32-bit bitmap with its
// AND mask). Ties in size go to the deeper image.
[[nodiscard]] Result<RgbaImage> decode_ico(std::span<const std::uint8_t> data);

// Resamples with a Lanczos filter of radius 3 (separable, on premultiplied colour).
[[nodiscard]] RgbaImage scale_lanczos3(const RgbaImage& source, std::uint32_t width, std::uint32_t height);

}  // namespace qm
