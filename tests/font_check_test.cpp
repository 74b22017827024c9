/*
 * Tests is_usable_font against a real TrueType file and a set of targeted byte edits. Small
 * big-endian readers and writers find tables through the table directory, glyph outlines through
 * loca and glyf, and character map subtables through cmap. Each damage case can therefore change
 * one structure in a fresh copy of the font. The intact font must pass, and so must a copy whose
 * format 12 map is moved so the format 4 map is read; every damaged copy must be refused.
 */
#include "gui/font_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace qm::gui {
namespace {

using Font = std::vector<std::uint8_t>;

// A missing file yields an empty vector, which the size check in ASoundFontPasses reports.
Font read_font(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Read once and shared; each case copies it before changing bytes.
const Font& dejavu() {
    static const Font font = read_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");  // fonts-dejavu-core
    return font;
}

// Big-endian reads, the byte order font tables use. They do no bounds checks, so callers must keep
// offsets inside the data.
std::uint32_t u16(const Font& f, std::size_t at) { return f[at] << 8 | f[at + 1]; }
std::uint32_t u32(const Font& f, std::size_t at) { return u16(f, at) << 16 | u16(f, at + 2); }
void put16(Font& f, std::size_t at, std::uint32_t v) {
    f[at] = static_cast<std::uint8_t>(v >> 8);
    f[at + 1] = static_cast<std::uint8_t>(v);
}

// Walks the table directory: the table count sits at offset 4, 16-byte records start at 12, and
// each record holds its table's file offset at +8. Gives 0 when the tag is absent.
std::size_t table(const Font& f, const char* tag) {
    for (std::size_t i = 0; i < u16(f, 4); ++i) {
        std::size_t record = 12 + 16 * i;
        if (std::equal(tag, tag + 4, f.begin() + static_cast<long>(record))) return u32(f, record + 8);
    }
    return 0;
}

// Where glyph g's outline starts in the file (DejaVu uses long offsets).
std::size_t glyph_at(const Font& f, std::uint32_t g) { return table(f, "glyf") + u32(f, table(f, "loca") + 4 * g); }

// The first glyph whose contour count passes the test.
std::uint32_t first_glyph(const Font& f, const std::function<bool(std::int16_t)>& test) {
    std::size_t loca = table(f, "loca");
    // Equal consecutive loca entries mean a glyph with no outline, which is skipped. An outline's
    // first two bytes are its contour count, which is negative for composites.
    for (std::uint32_t g = 0;; ++g)
        if (u32(f, loca + 4 * g) != u32(f, loca + 4 * g + 4) && test(static_cast<std::int16_t>(u16(f, glyph_at(f, g)))))
            return g;
}

// Each character map subtable of a format; the callback gets its offset in the file.
void for_each_subtable(Font& f, std::uint32_t format, const std::function<void(std::size_t record, std::size_t sub)>& run) {
    std::size_t cmap = table(f, "cmap");
    for (std::size_t i = 0; i < u16(f, cmap + 2); ++i) {
        // Encoding records are 8 bytes each from cmap+4. The subtable offset at record+4 is
        // relative to the start of the cmap table.
        std::size_t record = cmap + 4 + 8 * i, sub = cmap + u32(f, record + 4);
        if (u16(f, sub) == format) run(record, sub);
    }
}

// DejaVu's last Unicode map is its format 12 one; moved to another platform, format 4 is read.
Font with_segment_map() {
    // Only the first field of each format 12 encoding record changes; the subtable bytes
    // themselves stay as they were.
    Font font = dejavu();
    for_each_subtable(font, 12, [&](std::size_t record, std::size_t) { put16(font, record, 1); });
    return font;
}

TEST(FontCheck, ASoundFontPasses) {
    ASSERT_GT(dejavu().size(), 100'000u);
    EXPECT_TRUE(is_usable_font(dejavu()));
    EXPECT_TRUE(is_usable_font(with_segment_map()));
    // The second argument selects a face index, and a plain font file holds only face 0.
    EXPECT_FALSE(is_usable_font(dejavu(), 1)) << "a single font has no second face";
}

TEST(FontCheck, DamageTheRasteriserWouldTrustIsRefused) {
    struct Case {
        const char* name;
        std::function<void(Font&)> damage;
    };
    // Each edit targets the structure its name gives. For example, the line-height cases set the
    // hhea field at +6 equal to, or one below, the field at +4.
    const Case cases[] = {
        {"empty", [](Font& f) { f.clear(); }},
        {"truncated", [](Font& f) { f.resize(f.size() / 2); }},
        {"not a font", [](Font& f) { std::fill(f.begin(), f.end(), 0x41); }},
        {"table directory past the end", [](Font& f) { put16(f, 4, 0xFFFF); }},
        {"no glyph table", [](Font& f) {
             // Renames the glyf tag in its directory record, so the table lookup no longer finds
             // it.
             for (std::size_t record = 12; record < 12 + 16 * u16(f, 4); record += 16)
                 if (std::equal(f.begin() + static_cast<long>(record), f.begin() + static_cast<long>(record) + 4, "glyf"))
                     f[record + 3] = 'x';
         }},
        {"more long metrics than glyphs", [](Font& f) { put16(f, table(f, "hhea") + 34, 0xFFFF); }},
        {"zero line height", [](Font& f) { put16(f, table(f, "hhea") + 6, u16(f, table(f, "hhea") + 4)); }},
        {"line height of one unit", [](Font& f) { put16(f, table(f, "hhea") + 6, u16(f, table(f, "hhea") + 4) - 1); }},
        {"glyph box turned inside out", [](Font& f) {
             // Takes a simple glyph (positive contour count) and sets the bound at +6 one below
             // the bound at +2, so the maximum falls below the minimum.
             std::size_t g = glyph_at(f, first_glyph(f, [](std::int16_t c) { return c > 0; }));
             put16(f, g + 6, u16(f, g + 2) - 1);
         }},
        {"unknown location format", [](Font& f) { put16(f, table(f, "head") + 50, 2); }},
        {"glyph outside its table",
         [](Font& f) { put16(f, table(f, "loca") + 4 * 10, 0xFFFF), put16(f, table(f, "loca") + 4 * 10 + 2, 0); }},
        {"characters mapped past the glyph count", [](Font& f) { put16(f, table(f, "maxp") + 4, 5); }},
        {"character map groups past its table",
         [](Font& f) { for_each_subtable(f, 12, [&](std::size_t, std::size_t sub) { put16(f, sub + 12, 0x7FFF); }); }},
        {"segment map search fields", [](Font& f) {
             f = with_segment_map();
             for_each_subtable(f, 4, [&](std::size_t, std::size_t sub) { put16(f, sub + 12, u16(f, sub + 12) + 40); });
         }},
        {"contour end past its points", [](Font& f) {
             std::size_t g = glyph_at(f, first_glyph(f, [](std::int16_t c) { return c > 0; }));
             // The contour end-point array starts at +10; the last contour's end is set far past
             // the points the glyph holds.
             put16(f, g + 10 + 2 * (u16(f, g) - 1), 0xFFF0);
         }},
        {"composite that contains itself", [](Font& f) {
             // A contour count of -1 marks a composite. Its first component's glyph index, at +12,
             // is set to the composite's own index.
             std::uint32_t glyph = first_glyph(f, [](std::int16_t c) { return c == -1; });
             put16(f, glyph_at(f, glyph) + 12, glyph);
         }},
    };
    // A fresh copy per case ties each refusal to that case's edit alone.
    for (const auto& c : cases) {
        Font font = dejavu();
        c.damage(font);
        EXPECT_FALSE(is_usable_font(font)) << c.name;
    }
}

}  // namespace
}  // namespace qm::gui
