// The ICO reader: a decoded image is within the size limit and whole, and written back as a
// 32-bit bitmap icon it decodes to the same pixels; the scaler keeps the size it is asked for.
#include <vector>

#include "app_icon.h"
#include "harness.h"

using namespace qm;

namespace {

constexpr std::uint32_t kMaxSide = 1024;

void put_u16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put_u16(out, v & 0xFFFF);
    put_u16(out, v >> 16);
}

// One 32-bit BGRA image, bottom-up, with an AND mask that marks the fully transparent pixels.
std::vector<std::uint8_t> bitmap_icon(const RgbaImage& image) {
    const std::uint32_t w = image.width, h = image.height;
    const std::size_t and_stride = ((std::size_t{w} + 31) / 32) * 4;
    const std::size_t bitmap_size = 40 + std::size_t{w} * h * 4 + and_stride * h;
    std::vector<std::uint8_t> out;
    put_u16(out, 0), put_u16(out, 1), put_u16(out, 1);
    out.push_back(static_cast<std::uint8_t>(w < 256 ? w : 0));
    out.push_back(static_cast<std::uint8_t>(h < 256 ? h : 0));
    put_u16(out, 0), put_u16(out, 1), put_u16(out, 32);
    put_u32(out, static_cast<std::uint32_t>(bitmap_size)), put_u32(out, 22);
    put_u32(out, 40), put_u32(out, w), put_u32(out, 2 * h), put_u16(out, 1), put_u16(out, 32);
    for (int i = 0; i < 6; ++i) put_u32(out, 0);
    for (std::uint32_t y = h; y-- > 0;)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = &image.pixels[(std::size_t{y} * w + x) * 4];
            out.insert(out.end(), {p[2], p[1], p[0], p[3]});
        }
    for (std::uint32_t y = h; y-- > 0;) {
        std::vector<std::uint8_t> row(and_stride, 0);
        for (std::uint32_t x = 0; x < w; ++x)
            if (image.pixels[(std::size_t{y} * w + x) * 4 + 3] == 0) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto image = decode_ico({data, size});
    if (!image) return 0;
    QM_FUZZ_CHECK(image->width > 0 && image->height > 0);
    QM_FUZZ_CHECK(image->width <= kMaxSide && image->height <= kMaxSide);
    QM_FUZZ_CHECK(image->pixels.size() == std::size_t{image->width} * image->height * 4);

    auto again = decode_ico(bitmap_icon(*image));
    QM_FUZZ_CHECK(again.ok() && again->width == image->width && again->height == image->height);
    QM_FUZZ_CHECK(again->pixels == image->pixels);

    const RgbaImage scaled = scale_lanczos3(*image, 16, 16);
    QM_FUZZ_CHECK(scaled.width == 16 && scaled.height == 16 && scaled.pixels.size() == 16 * 16 * 4);
    return 0;
}
