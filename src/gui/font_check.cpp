/*
 * Validates a TrueType font, or one face of a collection, by checking that the offsets, counts and
 * glyph indices its tables use lie within the data and agree with one another. is_usable_font runs
 * the stages in order: face_start finds the table directory, read_directory records seven required
 * tables into a Font, check_metrics and check_locations fill in and verify the Font's derived
 * fields, check_character_map checks the chosen cmap subtable, and GlyphChecker walks every glyph
 * outline, following composites. Each stage reads only within bounds that earlier stages
 * established, so their order must be kept.
 */
#include "gui/font_check.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace qm::gui {

namespace {

// Composite glyphs nest; the rasteriser follows them by recursion.
constexpr int kMaxGlyphNesting = 16;

// A table's byte range as given in its directory record; the offset counts from the start of the
// whole data, not from the face.
struct Table {
    std::size_t offset = 0;
    std::size_t size = 0;
};

// Big-endian accessors over the font bytes. Only has() checks bounds; the other accessors index
// the span directly, so each read must be covered by an earlier has() or size check.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}
    // Testing at <= size first and then count <= size - at means no sum is formed that could
    // overflow; the 64-bit count lets callers pass products such as 16 * count without wrapping.
    // has(size, 0) is true.
    [[nodiscard]] bool has(std::size_t at, std::uint64_t count) const {
        return at <= data_.size() && count <= data_.size() - at;
    }
    [[nodiscard]] std::uint32_t u8(std::size_t at) const { return data_[at]; }
    [[nodiscard]] std::uint32_t u16(std::size_t at) const { return data_[at] << 8 | data_[at + 1]; }
    // Reinterprets the 16 bits as two's complement, so 0xFFFF gives -1.
    [[nodiscard]] std::int32_t i16(std::size_t at) const { return static_cast<std::int16_t>(u16(at)); }
    [[nodiscard]] std::uint32_t u32(std::size_t at) const { return u16(at) << 16 | u16(at + 2); }

private:
    std::span<const std::uint8_t> data_;
};

// Filled in stages: read_directory sets the seven tables, then check_metrics sets glyphs,
// long_offsets and line_height for the later checks.
struct Font {
    Table cmap, head, hhea, hmtx, loca, glyf, maxp;
    std::uint32_t glyphs = 0;
    // True for 32-bit loca entries (format 1); false means 16-bit entries that store half the byte
    // offset.
    bool long_offsets = false;
    // Ascent minus descent from hhea, in font units; it bounds the size of every glyph box.
    std::int32_t line_height = 0;
};

// A glyph's box may be this many line heights wide or high; the rasteriser sizes bitmaps by it.
constexpr std::int32_t kMaxGlyphLines = 16;

// Where the face's table directory starts.
std::optional<std::size_t> face_start(const Reader& r, int face) {
    // A collection header (tag, version, face count) and a plain directory header both need 12
    // bytes, so shorter data fails either way.
    if (!r.has(0, 12)) return std::nullopt;
    // Data that is not a collection has a single face whose directory starts at byte 0.
    if (r.u32(0) != 0x74746366) return face == 0 ? std::optional<std::size_t>(0) : std::nullopt;  // "ttcf"
    std::uint32_t faces = r.u32(8);
    // Negative or out-of-range faces fail, and the 4-byte offset per face must be present; the
    // returned offset is only bounds-checked by read_directory.
    if (face < 0 || static_cast<std::uint32_t>(face) >= faces || !r.has(12, 4ull * faces)) return std::nullopt;
    return r.u32(12 + 4 * static_cast<std::size_t>(face));
}

// The first record of each table, as the rasteriser finds it; every record must lie in the data.
bool read_directory(const Reader& r, std::size_t start, Font& font) {
    if (!r.has(start, 12)) return false;
    std::uint32_t version = r.u32(start);
    if (version != 0x00010000 && version != 0x74727565) return false;  // TrueType outlines ("true")
    std::uint32_t count = r.u16(start + 4);
    // Records are 16 bytes each (tag, checksum, offset, length), and the whole array must be
    // present.
    if (!r.has(start + 12, 16ull * count)) return false;
    const std::array<std::pair<std::string_view, Table*>, 7> wanted{{{"cmap", &font.cmap}, {"head", &font.head},
        {"hhea", &font.hhea}, {"hmtx", &font.hmtx}, {"loca", &font.loca}, {"glyf", &font.glyf}, {"maxp", &font.maxp}}};
    std::array<bool, 7> found{};
    for (std::uint32_t i = 0; i < count; ++i) {
        std::size_t record = start + 12 + 16 * std::size_t{i};
        Table table{r.u32(record + 8), r.u32(record + 12)};
        // Every record's range is checked, including tables not in the wanted list, so one bad
        // record rejects the font.
        if (!r.has(table.offset, table.size)) return false;
        std::uint32_t tag = r.u32(record);
        for (std::size_t w = 0; w < wanted.size(); ++w) {
            auto name = wanted[w].first;
            // Packs the four tag characters big-endian, the same order u32 reads the record's tag
            // bytes.
            std::uint32_t want = std::uint32_t(name[0]) << 24 | std::uint32_t(name[1]) << 16 | std::uint32_t(name[2]) << 8 |
                                 std::uint32_t(name[3]);
            // Only the first record with a given tag is kept; later duplicates are bounds-checked
            // but do not replace it.
            if (tag == want && !found[w]) *wanted[w].second = table, found[w] = true;
        }
    }
    // A font missing any of the seven tables fails.
    for (bool f : found)
        if (!f) return false;
    return true;
}

bool check_metrics(const Reader& r, Font& font) {
    // The minimum lengths cover each fixed-offset field read below: head up to indexToLocFormat at
    // 50, maxp up to numGlyphs at 4, hhea up to numberOfHMetrics at 34.
    if (font.head.size < 54 || font.maxp.size < 6 || font.hhea.size < 36) return false;
    std::int32_t loca_format = r.i16(font.head.offset + 50);
    // A zero unitsPerEm (head offset 18) is rejected, as is any loca format other than 0 or 1.
    if (r.u16(font.head.offset + 18) == 0 || (loca_format != 0 && loca_format != 1)) return false;
    font.long_offsets = loca_format == 1;
    font.glyphs = r.u16(font.maxp.offset + 4);
    std::int32_t ascent = r.i16(font.hhea.offset + 4), descent = r.i16(font.hhea.offset + 6);
    std::uint32_t units_per_em = r.u16(font.head.offset + 18);
    // The pixel scale is the size over the line height: a tiny or negative one would blow every
    // glyph box up to sizes the atlas packer cannot hold.
    font.line_height = ascent - descent;
    // Rejects a line height below one eighth of the em: with 2048 units per em it must be at least
    // 256. The cast cannot wrap, since line_height is positive here and at most 65535.
    if (font.line_height <= 0 || 8 * static_cast<std::uint32_t>(font.line_height) < units_per_em) return false;
    std::uint32_t long_metrics = r.u16(font.hhea.offset + 34);
    // numberOfHMetrics must lie in 1..glyphs; a font with zero glyphs fails here.
    if (font.glyphs == 0 || long_metrics == 0 || long_metrics > font.glyphs) return false;
    // hmtx holds long_metrics 4-byte records, then a 2-byte side bearing per remaining glyph: 10
    // glyphs with 3 long metrics need 12 + 14 = 26 bytes.
    return font.hmtx.size >= 4ull * long_metrics + 2ull * (font.glyphs - long_metrics);
}

// Byte offset of a glyph within glyf. No bounds check: check_locations must first have confirmed
// loca holds glyphs + 1 entries, and glyph may be at most font.glyphs.
std::uint64_t glyph_offset(const Reader& r, const Font& font, std::uint32_t glyph) {
    if (font.long_offsets) return r.u32(font.loca.offset + 4 * std::size_t{glyph});
    return 2ull * r.u16(font.loca.offset + 2 * std::size_t{glyph});
}

bool check_locations(const Reader& r, const Font& font) {
    // loca has one entry more than there are glyphs; the extra one ends the last glyph.
    if (font.loca.size < (font.glyphs + 1ull) * (font.long_offsets ? 4 : 2)) return false;
    std::uint64_t previous = 0;
    for (std::uint32_t g = 0; g <= font.glyphs; ++g) {
        std::uint64_t at = glyph_offset(r, font, g);
        // Non-decreasing offsets within glyf mean each glyph's range from its offset to the next
        // lies inside the table; equal neighbours mean an empty glyph.
        if (at < previous || at > font.glyf.size) return false;
        previous = at;
    }
    return true;
}

// Segment-mapping subtable: the search fields must be the ones its segment count implies, since
// the rasteriser's binary search trusts them, and every glyph array entry must lie in the table.
bool check_segment_map(const Reader& r, const Font& font, std::size_t at, std::size_t end) {
    // Format 4 header: format, length, language, then segCountX2 at 6, searchRange at 8,
    // entrySelector at 10 and rangeShift at 12. The subtable's own length is not used; end is the
    // cmap table's end.
    if (at + 14 > end) return false;
    std::uint32_t seg_x2 = r.u16(at + 6), segments = seg_x2 / 2;
    // The 14-byte header, a 2-byte pad and four arrays of seg_x2 bytes (ends, starts, deltas,
    // range offsets) must all fit.
    if (segments == 0 || seg_x2 % 2 || at + 16 + 4ull * seg_x2 > end) return false;
    std::uint32_t selector = 0;
    while ((2u << selector) <= segments) ++selector;
    if (r.u16(at + 8) != (2u << selector) || r.u16(at + 10) != selector ||
        r.u16(at + 12) != seg_x2 - (2u << selector))
        return false;
    std::size_t ends = at + 14, starts = ends + seg_x2 + 2, deltas = starts + seg_x2, ranges = deltas + seg_x2;
    std::uint32_t reached = 0;  // the search gives a character to the first segment ending at or after it
    for (std::uint32_t k = 0; k < segments; ++k) {
        std::uint32_t first = r.u16(starts + 2 * k), last = r.u16(ends + 2 * k), range = r.u16(ranges + 2 * k);
        if (k > 0 && last < reached) return false;  // the binary search needs sorted ends
        // Characters below reached were claimed by an earlier segment and are skipped: after a
        // segment ending at 0x40, a segment 0x30..0x50 is checked only from 0x41.
        std::uint32_t from = std::max(first, reached);
        // reached is 32-bit, so a segment ending at 0xFFFF leaves it at 0x10000 without wrapping.
        reached = last + 1;
        for (std::uint32_t c = from; c <= last; ++c) {
            std::uint32_t glyph = (c + r.u16(deltas + 2 * k)) & 0xFFFF;
            if (range != 0) {
                // A nonzero range offset counts bytes from this segment's own range-offset field;
                // each character after the first moves two bytes further. The slot may lie beyond
                // the range array but must lie within the cmap table.
                std::size_t entry = ranges + 2 * k + range + 2 * std::size_t{c - first};
                if (entry + 2 > end) return false;
                glyph = r.u16(entry);
            }
            if (glyph >= font.glyphs) return false;
        }
    }
    return true;
}

// Formats 12 (ranged) and 13: the group count sits at 12 after format, reserved, length and
// language; each group is 12 bytes of first character, last character and glyph. Format 13 maps a
// whole group to one glyph.
bool check_group_map(const Reader& r, const Font& font, std::size_t at, std::size_t end, bool ranged) {
    if (at + 16 > end) return false;
    std::uint64_t groups = r.u32(at + 12);
    // groups is 64-bit, so 12 * groups cannot wrap even for the largest count.
    if (at + 16 + 12 * groups > end) return false;
    for (std::uint64_t i = 0; i < groups; ++i) {
        std::size_t group = at + 16 + 12 * i;
        std::uint64_t first = r.u32(group), last = r.u32(group + 4), glyph = r.u32(group + 8);
        // For format 12 the group's last glyph is tested: first 10, last 14, glyph 100 requires
        // glyph 104 to exist.
        if (first > last || glyph + (ranged ? last - first : 0) >= font.glyphs) return false;
    }
    return true;
}

// Format 6: count 16-bit glyph ids from entries onward, each of which must name an existing glyph.
bool check_table_map(const Reader& r, const Font& font, std::size_t entries, std::size_t count, std::size_t end) {
    if (entries + 2 * count > end) return false;
    for (std::size_t i = 0; i < count; ++i)
        if (r.u16(entries + 2 * i) >= font.glyphs) return false;
    return true;
}

// The subtable the rasteriser uses: the last Unicode record.
bool check_character_map(const Reader& r, const Font& font) {
    std::size_t base = font.cmap.offset, end = base + font.cmap.size;
    if (font.cmap.size < 4) return false;
    std::uint32_t records = r.u16(base + 2);
    if (4 + 8ull * records > font.cmap.size) return false;
    std::optional<std::size_t> chosen;
    for (std::uint32_t i = 0; i < records; ++i) {
        std::size_t record = base + 4 + 8 * std::size_t{i};
        std::uint32_t platform = r.u16(record), encoding = r.u16(record + 2);
        // Platform 0 in any encoding, or platform 3 with encoding 1 or 10, qualifies; each later
        // match overwrites the earlier one, so the last wins.
        if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))) chosen = r.u32(record + 4);
    }
    // The chosen offset is relative to the cmap start, and its subtable needs at least the 6-byte
    // common header.
    if (!chosen || *chosen + 6 > font.cmap.size) return false;
    std::size_t at = base + *chosen;
    switch (r.u16(at)) {
        case 0:
            // Format 0: 256 one-byte glyph ids after the 6-byte header.
            if (at + 6 + 256 > end) return false;
            for (std::size_t i = 0; i < 256; ++i)
                if (r.u8(at + 6 + i) >= font.glyphs) return false;
            return true;
        case 4: return check_segment_map(r, font, at, end);
        // entryCount is read at 8, so 10 bytes must be present first.
        case 6: return at + 10 <= end && check_table_map(r, font, at + 10, r.u16(at + 8), end);
        case 12: return check_group_map(r, font, at, end, true);
        case 13: return check_group_map(r, font, at, end, false);
        default: return false;  // the rasteriser asserts on the rest
    }
}

// After the 10-byte header come the contours' end-point indices, a 16-bit instruction length, the
// instructions, the flags and then the x and y coordinates. Positions are relative to at, and size
// is the glyph's length from loca.
bool check_simple_glyph(const Reader& r, std::size_t at, std::size_t size, std::int32_t contours_read) {
    auto contours = static_cast<std::uint32_t>(contours_read);
    // Room for the end points plus the instruction length field.
    if (12 + 2ull * contours > size) return false;
    std::uint32_t previous_end = 0;
    for (std::uint32_t c = 0; c < contours; ++c) {
        std::uint32_t end = r.u16(at + 10 + 2 * c);
        // End points must strictly increase; the last one plus one is the point count.
        if (c > 0 && end <= previous_end) return false;
        previous_end = end;
    }
    std::uint32_t points = previous_end + 1;
    std::size_t pos = 12 + 2 * std::size_t{contours} + r.u16(at + 10 + 2 * contours);
    std::size_t coordinates = 0;
    for (std::uint32_t i = 0; i < points;) {
        if (pos >= size) return false;
        std::uint32_t flags = r.u8(at + pos++), repeat = 1;
        // Flag bit 8 means the next byte repeats this flag that many more times.
        if (flags & 8) {
            if (pos >= size) return false;
            repeat += r.u8(at + pos++);
        }
        // A repeat running past the last point is clamped, not rejected.
        repeat = std::min(repeat, points - i);
        // Coordinate bytes: a short vector (x bit 2, y bit 4) takes one byte; otherwise the same
        // bit (16, 32) means zero bytes, and its absence two. Flags 0x0E with repeat byte 3 cover
        // 4 points at 2 bytes each, 8 bytes.
        std::size_t x = (flags & 2) ? 1 : (flags & 16) ? 0 : 2, y = (flags & 4) ? 1 : (flags & 32) ? 0 : 2;
        coordinates += (x + y) * repeat;
        i += repeat;
    }
    // The coordinates follow all the flags, so only their total length is checked.
    return pos + coordinates <= size;
}

// Computes each glyph's composite nesting depth with memoisation, so a component shared by many
// composites is measured once. depth_ holds kUnchecked, kChecking while a glyph's components are
// being followed, kDamaged, or a depth of zero or more.
class GlyphChecker {
public:
    GlyphChecker(const Reader& r, const Font& font) : r_(r), font_(font), depth_(font.glyphs, kUnchecked) {}

    // The glyph's nesting depth, or nothing when it is damaged, cyclic or nested too deep.
    std::optional<int> depth(std::uint32_t glyph, int level = 0) {
        // Meeting a glyph still marked kChecking means a component leads back to an ancestor.
        // Going past kMaxGlyphNesting fails without marking the glyph. glyph must be below
        // font.glyphs.
        if (depth_[glyph] == kChecking || level > kMaxGlyphNesting) return std::nullopt;
        if (depth_[glyph] != kUnchecked) return depth_[glyph] < 0 ? std::nullopt : std::optional<int>(depth_[glyph]);
        // Marked before measuring so that the recursion through measure_composite can detect
        // cycles.
        depth_[glyph] = kChecking;
        auto found = measure(glyph, level);
        // A failure is stored as kDamaged, so later lookups fail at once.
        depth_[glyph] = found.value_or(kDamaged);
        return found;
    }

private:
    static constexpr int kUnchecked = -1, kChecking = -2, kDamaged = -3;

    std::optional<int> measure(std::uint32_t glyph, int level) {
        std::uint64_t start = glyph_offset(r_, font_, glyph), end = glyph_offset(r_, font_, glyph + 1);
        // An empty loca range is a glyph with no outline, depth 0.
        if (start == end) return 0;
        std::size_t at = font_.glyf.offset + start, size = end - start;
        // The 10-byte header holds the contour count, then xMin, yMin, xMax and yMax.
        if (size < 10) return std::nullopt;
        std::int32_t contours = r_.i16(at);
        std::int32_t width = r_.i16(at + 6) - r_.i16(at + 2), height = r_.i16(at + 8) - r_.i16(at + 4);
        // With a line height of 2400 units, each side may be at most 38400.
        std::int32_t most = kMaxGlyphLines * font_.line_height;
        if (width < 0 || height < 0 || width > most || height > most) return std::nullopt;
        if (contours == 0) return 0;
        if (contours > 0) return check_simple_glyph(r_, at, size, contours) ? std::optional<int>(0) : std::nullopt;
        // -1 marks a composite; every other negative count is rejected.
        if (contours != -1) return std::nullopt;
        return measure_composite(at, size, level);
    }

    // Each component record holds 16-bit flags and a glyph index, two arguments and an optional
    // transform; flag 0x20 says another record follows. Depth is one more than the deepest
    // component: two simple parts give 1, and a composite containing that one gives 2.
    std::optional<int> measure_composite(std::size_t at, std::size_t size, int level) {
        int deepest = 0;
        std::size_t pos = 10;
        for (bool more = true; more;) {
            if (pos + 4 > size) return std::nullopt;
            std::uint32_t flags = r_.u16(at + pos), part = r_.u16(at + pos + 2);
            // Without bit 2 the arguments are point numbers rather than offsets.
            if (!(flags & 2) || part >= font_.glyphs) return std::nullopt;  // point matching asserts
            // Skips flags and index, then two arguments of 16 bits each if bit 1 is set, else 8
            // bits each.
            pos += 4 + ((flags & 1) ? 4 : 2);
            // Then one scale (bit 8), separate x and y scales (0x40) or a 2x2 matrix (0x80), 2
            // bytes per value; only the first set bit in that order counts.
            pos += (flags & 8) ? 2 : (flags & 0x40) ? 4 : (flags & 0x80) ? 8 : 0;
            if (pos > size) return std::nullopt;
            auto nested = depth(part, level + 1);
            if (!nested || *nested + 1 > kMaxGlyphNesting) return std::nullopt;
            deepest = std::max(deepest, *nested + 1);
            more = flags & 0x20;
        }
        return deepest;
    }

    const Reader& r_;
    const Font& font_;
    std::vector<int> depth_;
};

}  // namespace

// face indexes a collection; data that is not a collection accepts only 0.
bool is_usable_font(std::span<const std::uint8_t> data, int face) {
    Reader r(data);
    Font font;
    auto start = face_start(r, face);
    if (!start || !read_directory(r, *start, font) || !check_metrics(r, font) || !check_locations(r, font) ||
        !check_character_map(r, font))
        return false;
    GlyphChecker glyphs(r, font);
    // Every glyph id below font.glyphs is checked, including ones no character maps to; memoised
    // depths keep shared components to one visit.
    for (std::uint32_t g = 0; g < font.glyphs; ++g)
        if (!glyphs.depth(g)) return false;
    return true;
}

}  // namespace qm::gui
