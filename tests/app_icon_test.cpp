/*
 * Tests the ICO decoder and the Lanczos scaler against the embedded application icon and against
 * one-image ICOs built byte by byte. Those files follow the standard layout of a six-byte header
 * followed by 16-byte directory entries. This lets each bitmap depth, damaged input and the PNG
 * size bound be tried alone.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <stb_image_write.h>

#include "app_icon.h"

namespace qm {
namespace {

std::vector<std::uint8_t> embedded_copy() {
    auto ico = app_icon_ico();
    return {ico.begin(), ico.end()};
}

// Rebuilds an ICO holding one image of the embedded file, so each bitmap depth is decoded alone.
std::vector<std::uint8_t> single_image_ico(std::uint32_t size, std::uint32_t bpp) {
    // Walks the entries, where a width byte of 0 means 256 and bytes 6-7 hold the bit depth. The
    // matching image is copied behind a header with count 1 and the entry's first 12 bytes; its
    // offset becomes 22, which is six header bytes plus one entry. Gives an empty vector when no
    // entry has that size and depth.
    auto ico = embedded_copy();
    std::uint32_t count = ico[4] | ico[5] << 8;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* e = &ico[6 + 16 * i];
        std::uint32_t w = e[0] ? e[0] : 256, depth = e[6] | e[7] << 8;
        if (w != size || depth != bpp) continue;
        std::uint32_t len, off;
        std::memcpy(&len, e + 8, 4);
        std::memcpy(&off, e + 12, 4);
        std::vector<std::uint8_t> out{0, 0, 1, 0, 1, 0};
        out.insert(out.end(), e, e + 12);
        std::uint32_t new_off = 22;
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(new_off >> (8 * b)));
        out.insert(out.end(), ico.begin() + off, ico.begin() + off + len);
        return out;
    }
    return {};
}

// The count at bytes 4-5 must be 13, and decoding the whole file gives the 256-pixel image: alpha
// is 0 at the first pixel and 255 at row 128, column 30.
TEST(AppIcon, EmbeddedIconHoldsThirteenImagesAndDecodesTheLargest) {
    auto ico = app_icon_ico();
    ASSERT_GE(ico.size(), 6u);
    EXPECT_EQ(ico[4] | ico[5] << 8, 13);
    auto image = decode_ico(ico);
    ASSERT_TRUE(image.ok()) << image.error().full();
    EXPECT_EQ(image->width, 256u);
    EXPECT_EQ(image->height, 256u);
    EXPECT_EQ(image->pixels.size(), 256u * 256u * 4u);
    EXPECT_EQ(image->pixels[3], 0) << "the corner is transparent";
    EXPECT_EQ(image->pixels[(128 * 256 + 30) * 4 + 3], 255) << "the tile is opaque";
}

TEST(AppIcon, EveryBitmapDepthDecodesWithItsMask) {
    for (std::uint32_t size : {16u, 32u, 48u, 64u}) {
        for (std::uint32_t bpp : {4u, 8u, 32u}) {
            auto ico = single_image_ico(size, bpp);
            ASSERT_FALSE(ico.empty()) << size << "/" << bpp;
            auto image = decode_ico(ico);
            ASSERT_TRUE(image.ok()) << size << "/" << bpp << ": " << image.error().full();
            EXPECT_EQ(image->width, size);
            EXPECT_EQ(image->pixels[3], 0) << "corner transparent at " << size << "/" << bpp;
            // Alpha byte of the pixel at row size/2, column size/8; for size 16 that is
            // (8*16+2)*4+3 = 523.
            std::size_t centre = (std::size_t{size / 2} * size + size / 8) * 4;
            EXPECT_EQ(image->pixels[centre + 3], 255) << size << "/" << bpp;
        }
    }
}

// Type 2 in bytes 2-3 marks a cursor. 100 bytes cannot hold the 6+13*16 = 214-byte directory.
// Bytes 18-19 are the low half of the offset, so 0xff there points to 65535, past the image data.
TEST(AppIcon, DamagedDataIsRefused) {
    auto ico = embedded_copy();
    struct Case { const char* name; std::vector<std::uint8_t> data; };
    std::vector<std::uint8_t> bad_type = ico;
    bad_type[2] = 2;
    std::vector<std::uint8_t> truncated(ico.begin(), ico.begin() + 100);
    std::vector<std::uint8_t> bad_png = single_image_ico(256, 32);
    bad_png.resize(bad_png.size() / 2);
    auto bad_offset = single_image_ico(16, 32);
    bad_offset[18] = 0xff, bad_offset[19] = 0xff;
    for (const Case& c : {Case{"empty", {}}, Case{"cursor type", bad_type}, Case{"truncated", truncated},
                          Case{"half a PNG", bad_png}, Case{"offset outside", bad_offset}})
        EXPECT_FALSE(decode_ico(c.data).ok()) << c.name;
}

// An ICO whose one image is a PNG of the given size.
std::vector<std::uint8_t> png_ico(int width, int height) {
    // Encodes an all-0x80 PNG through stb's callback, which appends each chunk to the vector
    // passed as context. The entry's width and height bytes are 0, so a decoded width of 1024 can
    // only come from the PNG itself. The length and offset 22 follow, little-endian.
    std::vector<std::uint8_t> png;
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4, 0x80);
    auto append = [](void* out, void* data, int size) {
        auto* bytes = static_cast<std::uint8_t*>(data);
        static_cast<std::vector<std::uint8_t>*>(out)->insert(static_cast<std::vector<std::uint8_t>*>(out)->end(),
                                                              bytes, bytes + size);
    };
    stbi_write_png_to_func(append, &png, width, height, 4, pixels.data(), width * 4);
    std::vector<std::uint8_t> ico{0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0};
    for (std::uint32_t v : {static_cast<std::uint32_t>(png.size()), 22u})
        for (int b = 0; b < 4; ++b) ico.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    ico.insert(ico.end(), png.begin(), png.end());
    return ico;
}

// 1025 in either dimension is refused with the size message, while 1024 by 1024 decodes.
TEST(AppIcon, PngImagesOverTheBitmapBoundAreRefused) {
    for (auto [w, h] : {std::pair{1025, 2}, std::pair{2, 1025}}) {
        auto image = decode_ico(png_ico(w, h));
        ASSERT_FALSE(image.ok()) << w << " x " << h;
        EXPECT_EQ(image.error().message(), "PNG image size out of range");
    }
    auto largest = decode_ico(png_ico(1024, 1024));
    ASSERT_TRUE(largest.ok()) << largest.error().full();
    EXPECT_EQ(largest->width, 1024u);
}

// A uniform 64 by 48 image must stay uniform when shrunk to 32 by 32, and when stretched to 100
// wide while squeezed to 20 high. The icon scaled to 32 must keep its transparent corner and the
// opaque pixel at row 16, column 10.
TEST(AppIcon, LanczosKeepsFlatColourAndReachesTheSize) {
    RgbaImage flat{64, 48, {}};
    for (int i = 0; i < 64 * 48; ++i) flat.pixels.insert(flat.pixels.end(), {50, 150, 200, 255});
    for (auto [w, h] : {std::pair{32u, 32u}, std::pair{100u, 20u}}) {
        auto scaled = scale_lanczos3(flat, w, h);
        ASSERT_EQ(scaled.pixels.size(), std::size_t{w} * h * 4);
        for (std::size_t p = 0; p < scaled.pixels.size(); p += 4) {
            ASSERT_EQ(scaled.pixels[p], 50);
            ASSERT_EQ(scaled.pixels[p + 1], 150);
            ASSERT_EQ(scaled.pixels[p + 3], 255);
        }
    }
    auto icon = decode_ico(app_icon_ico());
    ASSERT_TRUE(icon.ok());
    auto small = scale_lanczos3(*icon, 32, 32);
    EXPECT_EQ(small.pixels[3], 0) << "transparent corner stays transparent";
    EXPECT_EQ(small.pixels[(16 * 32 + 10) * 4 + 3], 255);
}

}  // namespace
}  // namespace qm
