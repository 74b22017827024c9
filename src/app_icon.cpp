/*
 * Turns the embedded ICO into pixels and resizes them. decode_ico reads the directory with
 * read_directory and picks the entry with the largest area, with ties going to the higher bit
 * count. It hands that entry's byte range to decode_png when the range starts with the PNG
 * signature, and to decode_bmp otherwise. Both decoders refuse a side above kMaxImageSide before
 * allocating pixels. scale_lanczos3 premultiplies the pixels as doubles, runs resample_axis over
 * rows and then columns with lanczos3 weights, and converts back to 8-bit straight-alpha RGBA.
 */
#include "app_icon.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include <stb_image.h>

namespace qm {

namespace embedded {
extern const std::uint8_t app_icon_ico[];
extern const std::size_t app_icon_ico_size;
}  // namespace embedded

std::span<const std::uint8_t> app_icon_ico() { return {embedded::app_icon_ico, embedded::app_icon_ico_size}; }

namespace {

// Little-endian, low byte first; the caller keeps `at + 1` in range. For example, bytes 0x01, 0x02
// give 0x0201 = 513.
std::uint32_t read_u16(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint32_t>(d[at] | d[at + 1] << 8);
}
// Two little-endian halves, the lower at `at` and the higher at `at + 2`.
std::uint32_t read_u32(std::span<const std::uint8_t> d, std::size_t at) {
    return read_u16(d, at) | read_u16(d, at + 2) << 16;
}

// One directory record: the sizes (a stored 0 is read as 256), the bit count, and the image's byte
// range within the whole file.
struct Entry {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t bit_count;
    std::size_t size;
    std::size_t offset;
};

// The header holds a reserved 0, the type 1 and the count, followed by 16-byte records from byte
// 6. For example, 3 images need at least 6 + 48 = 54 bytes. The range check is written as `size >
// data.size() - offset` so that offset + size cannot overflow.
Result<std::vector<Entry>> read_directory(std::span<const std::uint8_t> data) {
    if (data.size() < 6) return Error("ICO data too short");
    if (read_u16(data, 0) != 0 || read_u16(data, 2) != 1) return Error("not an ICO file");
    std::uint32_t count = read_u16(data, 4);
    if (count == 0) return Error("ICO file holds no images");
    if (data.size() < 6 + 16 * std::size_t{count}) return Error("ICO directory truncated");
    std::vector<Entry> entries;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::size_t at = 6 + 16 * std::size_t{i};
        // Width and height bytes of 0 stand for 256; the bit count is at +6, the size at +8 and
        // the offset at +12.
        Entry e{data[at] ? data[at] : 256u, data[at + 1] ? data[at + 1] : 256u, read_u16(data, at + 6),
                read_u32(data, at + 8), read_u32(data, at + 12)};
        if (e.offset > data.size() || e.size > data.size() - e.offset)
            return make_error("ICO image {} lies outside the file", i);
        entries.push_back(e);
    }
    return entries;
}

// The same bound as for bitmaps, read from the header before a single pixel is decoded.
constexpr int kMaxImageSide = 1024;

// stb_image reads the dimensions from the header first, so an oversized image is refused before it
// is decoded. Decoding then forces 4 channels, so the copy is always w*h*4 bytes, whatever channel
// count the file has.
Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes) {
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels))
        return make_error("PNG image cannot be decoded: {}", stbi_failure_reason());
    if (w <= 0 || w > kMaxImageSide || h <= 0 || h > kMaxImageSide) return Error("PNG image size out of range");
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 4);
    if (!pixels) return make_error("PNG image cannot be decoded: {}", stbi_failure_reason());
    RgbaImage image{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
    image.pixels.assign(pixels, pixels + std::size_t(w) * std::size_t(h) * 4);
    // stb_image owns the returned buffer until it is freed here, after the copy into the vector.
    stbi_image_free(pixels);
    return image;
}

// Bitmap rows are padded to whole 32-bit words. For example, width 10 at 4 bpp is 40 bits, (40 +
// 31) / 32 = 2 words, so 8 bytes.
std::size_t stride_of(std::uint32_t width, std::uint32_t bpp) { return ((std::size_t{width} * bpp + 31) / 32) * 4; }

// Indexed pixels are packed from the high bits down: at 4 bpp an even x is the high nibble, and at
// 1 bpp x = 0 is bit 7.
std::uint32_t pixel_index(const std::uint8_t* row, std::uint32_t x, std::uint32_t bpp) {
    if (bpp == 8) return row[x];
    if (bpp == 4) return (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F;
    return (row[x / 8] >> (7 - x % 8)) & 0x01;  // 1 bpp
}

// The bitmap's height counts the colour rows and the mask rows together, so it must be even and is
// halved. The palette follows the header, whose first u32 gives its length; then come the colour
// rows and the 1-bit AND-mask rows, both stored bottom-up. For a 16x16 8-bit image with 0 colours:
// palette 1024 bytes, colour stride 16, mask stride 4, so header + 1024 + 256 + 64 bytes are
// needed.
Result<RgbaImage> decode_bmp(std::span<const std::uint8_t> d) {
    if (d.size() < 40 || read_u32(d, 0) < 40) return Error("bitmap header truncated");
    std::uint32_t header = read_u32(d, 0);
    auto width = static_cast<std::int32_t>(read_u32(d, 4));
    auto double_height = static_cast<std::int32_t>(read_u32(d, 8));
    std::uint32_t bpp = read_u16(d, 14);
    std::uint32_t compression = read_u32(d, 16);
    std::uint32_t colours = read_u32(d, 32);
    if (width <= 0 || width > kMaxImageSide || double_height <= 0 || double_height > 2 * kMaxImageSide ||
        double_height % 2)
        return Error("bitmap size out of range");
    if (compression != 0) return Error("compressed bitmaps are not supported");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return make_error("unsupported bit depth {}", bpp);
    auto w = static_cast<std::uint32_t>(width);
    auto h = static_cast<std::uint32_t>(double_height / 2);
    // A colour count of 0 means the full 2^bpp palette; 24- and 32-bit images have no palette.
    std::size_t palette_size = bpp <= 8 ? (colours ? colours : 1u << bpp) : 0;
    if (palette_size > 256) return Error("bitmap palette too large");
    std::size_t palette_at = header;
    std::size_t xor_at = palette_at + palette_size * 4;
    std::size_t xor_stride = stride_of(w, bpp), and_stride = stride_of(w, 1);
    std::size_t and_at = xor_at + xor_stride * h;
    if (and_at + and_stride * h > d.size()) return Error("bitmap data truncated");

    RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    bool any_alpha = false;
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = d.data() + xor_at + xor_stride * (h - 1 - y);  // bottom-up
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* out = &image.pixels[(std::size_t{y} * w + x) * 4];
            if (bpp >= 24) {
                const std::uint8_t* p = row + x * (bpp / 8);
                // Pixels are stored B, G, R (then A); they are reordered to RGBA, and 24-bit
                // pixels become opaque.
                out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = bpp == 32 ? p[3] : 255;
                any_alpha |= bpp == 32 && p[3] != 0;
            } else {
                std::uint32_t index = pixel_index(row, x, bpp);
                // An index past a short palette is refused rather than read beyond the palette.
                if (index >= palette_size) return Error("bitmap colour index outside the palette");
                const std::uint8_t* c = d.data() + palette_at + index * 4;
                out[0] = c[2], out[1] = c[1], out[2] = c[0], out[3] = 255;
            }
        }
    }
    // Without an alpha channel of its own, the AND mask says which pixels are transparent.
    if (bpp < 32 || !any_alpha) {
        // A 32-bit image whose alpha bytes are all 0 is treated as having no alpha, so the mask
        // decides. A set mask bit gives alpha 0.
        for (std::uint32_t y = 0; y < h; ++y) {
            const std::uint8_t* mask = d.data() + and_at + and_stride * (h - 1 - y);
            for (std::uint32_t x = 0; x < w; ++x)
                image.pixels[(std::size_t{y} * w + x) * 4 + 3] = (mask[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
        }
    }
    return image;
}

// The kernel is sinc(x)·sinc(x/3), written as 3·sin(πx)·sin(πx/3)/(πx)². It is 1 at 0 and 0
// outside (-3, 3).
double lanczos3(double x) {
    if (x == 0.0) return 1.0;
    if (x <= -3.0 || x >= 3.0) return 0.0;
    double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// Resamples one axis of premultiplied floating-point RGBA.
std::vector<double> resample_axis(const std::vector<double>& src, std::uint32_t src_len, std::uint32_t dst_len,
                                  std::uint32_t other, bool horizontal) {
    // `other` is the length of the axis left untouched. A horizontal pass indexes o*len + j and a
    // vertical pass indexes j*other + o. When shrinking, the kernel is stretched by scale, so
    // every covered source pixel contributes. For example, 256 to 32 gives scale 8 and support 24;
    // output 0 is centred at 4 and takes taps j = 0..27.
    std::vector<double> dst(std::size_t{dst_len} * other * 4, 0.0);
    double scale = static_cast<double>(src_len) / dst_len;
    double support = 3.0 * std::max(scale, 1.0);
    double filter_scale = std::max(scale, 1.0);
    for (std::uint32_t i = 0; i < dst_len; ++i) {
        // Output i is centred at (i + 0.5)·scale in source coordinates, and source j at j + 0.5.
        double centre = (i + 0.5) * scale;
        auto first = static_cast<std::int64_t>(std::floor(centre - support));
        auto last = static_cast<std::int64_t>(std::ceil(centre + support));
        std::vector<std::pair<std::uint32_t, double>> taps;
        double total = 0.0;
        for (std::int64_t j = std::max<std::int64_t>(first, 0); j < std::min<std::int64_t>(last, src_len); ++j) {
            double weight = lanczos3((static_cast<double>(j) + 0.5 - centre) / filter_scale);
            if (weight != 0.0) taps.emplace_back(static_cast<std::uint32_t>(j), weight), total += weight;
        }
        for (std::uint32_t o = 0; o < other; ++o) {
            for (auto [j, weight] : taps) {
                std::size_t s = horizontal ? (std::size_t{o} * src_len + j) : (std::size_t{j} * other + o);
                std::size_t t = horizontal ? (std::size_t{o} * dst_len + i) : (std::size_t{i} * other + o);
                // Dividing by the weight total makes the taps sum to 1 even where the image edge
                // cuts some of them off.
                for (int c = 0; c < 4; ++c) dst[t * 4 + c] += src[s * 4 + c] * weight / total;
            }
        }
    }
    return dst;
}

}  // namespace

// The directory's error is returned unchanged. `best` starts at the first entry, and areas are
// compared in 64 bits.
Result<RgbaImage> decode_ico(std::span<const std::uint8_t> data) {
    auto entries = read_directory(data);
    if (!entries) return entries.error();
    const Entry* best = &entries->front();
    for (const auto& e : *entries) {
        std::uint64_t area = std::uint64_t{e.width} * e.height, best_area = std::uint64_t{best->width} * best->height;
        if (area > best_area || (area == best_area && e.bit_count > best->bit_count)) best = &e;
    }
    auto bytes = data.subspan(best->offset, best->size);
    static constexpr std::uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Only a range beginning with the 8-byte PNG signature is decoded as PNG; any other range is
    // read as a bitmap without a file header.
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), png_signature, 8) == 0) return decode_png(bytes);
    return decode_bmp(bytes);
}

// Equal sizes return a copy, and any zero side gives a fully transparent image of the requested
// size. Premultiplying stops the colour of transparent pixels from bleeding into edges. Lanczos
// lobes can overshoot below 0 or above 1, hence the clamps, and a pixel with alpha 0 gets colour
// 0.
RgbaImage scale_lanczos3(const RgbaImage& source, std::uint32_t width, std::uint32_t height) {
    if (source.width == width && source.height == height) return source;
    if (source.width == 0 || source.height == 0 || width == 0 || height == 0)
        return RgbaImage{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    std::vector<double> premultiplied(source.pixels.size());
    for (std::size_t p = 0; p < source.pixels.size(); p += 4) {
        double a = source.pixels[p + 3] / 255.0;
        for (int c = 0; c < 3; ++c) premultiplied[p + c] = source.pixels[p + c] / 255.0 * a;
        premultiplied[p + 3] = a;
    }
    // Width is resampled first across source.height rows, then height across the new width's
    // columns.
    auto wide = resample_axis(premultiplied, source.width, width, source.height, true);
    auto done = resample_axis(wide, source.height, height, width, false);
    RgbaImage out{width, height, std::vector<std::uint8_t>(done.size())};
    for (std::size_t p = 0; p < done.size(); p += 4) {
        double a = std::clamp(done[p + 3], 0.0, 1.0);
        for (int c = 0; c < 3; ++c) {
            double v = a > 0.0 ? done[p + c] / a : 0.0;
            out.pixels[p + c] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
        }
        out.pixels[p + 3] = static_cast<std::uint8_t>(std::lround(a * 255.0));
    }
    return out;
}

}  // namespace qm
