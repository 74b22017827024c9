/*
 * Builds a context's font atlas from a FontSet. Each file is checked; then the family is added at
 * every size in kFontSizes, with later members merged into the first, followed by the semibold
 * fonts, and the atlas is baked. When the family is ImGui's default font alone, dashes, a bullet
 * and an ellipsis are painted into reserved atlas rects from that font's own '-' and '.'. Other
 * typographic punctuation is remapped to ASCII. semibold_font_for_size later picks the current
 * context's semibold font nearest a size.
 */
#include "gui/theme_fonts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "gui/font_check.h"

namespace qm::gui {

namespace {

// A key with no face entry uses face 0.
int face_of(const FontSet& fonts, const std::string& key) {
    auto it = fonts.faces.find(key);
    return it == fonts.faces.end() ? 0 : it->second;
}

// The keys whose files may reach the rasteriser: a damaged file would crash it.
std::set<std::string> usable_files(const FontSet& fonts) {
    std::set<std::string> usable;
    for (const auto& [key, bytes] : fonts.files)
        if (is_usable_font(bytes, face_of(fonts, key))) usable.insert(key);
    return usable;
}

// kDefaultFontKey needs no file. A key whose file failed the check gives null. With merge set, the
// glyphs join the font added just before.
ImFont* add_font(ImFontAtlas& atlas, const FontSet& fonts, const std::set<std::string>& usable,
                 const std::string& key, float size, bool merge) {
    ImFontConfig config;
    config.SizePixels = size;
    config.MergeMode = merge;
    if (key == kDefaultFontKey) return atlas.AddFontDefault(&config);
    if (!usable.contains(key)) return nullptr;
    const auto& bytes = fonts.files.at(key);
    // The atlas frees what it owns; each size gets its own copy.
    void* copy = ImGui::MemAlloc(bytes.size());
    std::memcpy(copy, bytes.data(), bytes.size());
    config.FontDataOwnedByAtlas = true;
    // The face index selects one font inside a collection file.
    config.FontNo = face_of(fonts, key);
    return atlas.AddFontFromMemoryTTF(copy, static_cast<int>(bytes.size()), size, &config, kGlyphRanges);
}


enum class Shape { Bar, Disc, Dots };

struct DrawnGlyph {
    ImFont* font;
    int rect;
    Shape shape;
    float advance;  // between dots
};

// What ImGui's default font lacks, drawn from its own '-' and '.' so they match its weight.
std::vector<DrawnGlyph> plan_punctuation(ImFontAtlas& atlas) {
    // Reserves one custom rect per glyph and font in the unbuilt atlas; the packer places them
    // during Build.
    std::vector<DrawnGlyph> planned;
    for (ImFont* font : atlas.Fonts) {
        const ImFontGlyph* dash = font->FindGlyphNoFallback('-');
        const ImFontGlyph* dot = font->FindGlyphNoFallback('.');
        if (!dash || !dot) continue;
        float cell = dash->AdvanceX;
        // The bar's thickness is the dash's height, rounded, and at least 1 px.
        int bar = std::max(1, static_cast<int>(std::lround(dash->Y1 - dash->Y0)));
        auto add = [&](ImWchar code, int w, int h, float advance, ImVec2 offset, Shape shape) {
            int id = atlas.AddCustomRectFontGlyph(font, code, w, h, advance, offset);
            planned.push_back({font, id, shape, cell});
        };
        int cell_px = static_cast<int>(cell);
        // Figure and en dashes are one cell wide; em dash and horizontal bar are two. With a cell
        // of 7, that gives 7 and 14 px.
        for (ImWchar code : {ImWchar(0x2012), ImWchar(0x2013)}) add(code, cell_px, bar, cell, {0, dash->Y0}, Shape::Bar);
        for (ImWchar code : {ImWchar(0x2014), ImWchar(0x2015)}) {
            add(code, 2 * cell_px, bar, 2 * cell, {0, dash->Y0}, Shape::Bar);
        }
        // The bullet is 55% of a cell across and at least 2 px: a cell of 7 gives lround(3.85) =
        // 4. It is centred in the cell and on the dash's vertical middle.
        int disc = std::max(2, static_cast<int>(std::lround(cell * 0.55f)));
        float centre = dash->Y0 + bar / 2.0f;
        add(0x2022, disc, disc, cell, {(cell - disc) / 2, std::round(centre - disc / 2.0f)}, Shape::Disc);
        int dot_w = static_cast<int>(dot->X1 - dot->X0), dot_h = static_cast<int>(dot->Y1 - dot->Y0);
        // The ellipsis rect spans two cells plus one dot, so the three dots sit a cell apart; its
        // advance is three cells.
        add(0x2026, 2 * cell_px + dot_w, dot_h, 3 * cell, {dot->X0, dot->Y0}, Shape::Dots);
    }
    return planned;
}

// Writes coverage into the baked Alpha8 texture at the rect's packed place. Bars are solid, and
// the disc is antialiased by distance from its centre. Dots are copied from the '.' glyph's own
// pixels.
void paint(ImFontAtlas& atlas, const DrawnGlyph& glyph, unsigned char* pixels, int tex_width) {
    const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(glyph.rect);
    auto at = [&](int x, int y) -> unsigned char& { return pixels[(r->Y + y) * tex_width + r->X + x]; };
    if (glyph.shape == Shape::Bar) {
        for (int y = 0; y < r->Height; ++y)
            for (int x = 0; x < r->Width; ++x) at(x, y) = 0xFF;
    } else if (glyph.shape == Shape::Disc) {
        float radius = r->Width / 2.0f;
        for (int y = 0; y < r->Height; ++y) {
            for (int x = 0; x < r->Width; ++x) {
                float d = std::hypot(x + 0.5f - radius, y + 0.5f - radius);
                // Full coverage up to radius−0.5, falling linearly to none at radius+0.5.
                at(x, y) = static_cast<unsigned char>(std::clamp(radius + 0.5f - d, 0.0f, 1.0f) * 255);
            }
        }
    } else if (const ImFontGlyph* dot = glyph.font->FindGlyphNoFallback('.')) {  // where the rebuild put it
        // The '.' position comes from its UVs in the built atlas, since packing decides where it
        // lies.
        int sx = static_cast<int>(std::lround(dot->U0 * atlas.TexWidth));
        int sy = static_cast<int>(std::lround(dot->V0 * atlas.TexHeight));
        for (int i = 0; i < 3; ++i) {
            // Each copy is one dot wide, the rect's width minus two cells, placed one advance
            // further along.
            int ox = static_cast<int>(i * glyph.advance);
            for (int y = 0; y < r->Height; ++y)
                for (int x = 0; x < r->Width - 2 * static_cast<int>(glyph.advance); ++x)
                    at(ox + x, y) = pixels[(sy + y) * tex_width + sx + x];
        }
    }
}

// Typographic hyphens, quotes, angle quotes and spaces that the default font lacks are shown as
// their ASCII lookalikes.
void map_to_ascii(ImFontAtlas& atlas) {
    const std::pair<ImWchar, ImWchar> remaps[] = {
        {0x2010, '-'},  {0x2011, '-'},  {0x2018, '\''}, {0x2019, '\''}, {0x201A, '\''}, {0x201B, '\''},
        {0x2032, '\''}, {0x201C, '"'},  {0x201D, '"'},  {0x201E, '"'},  {0x201F, '"'},  {0x2033, '"'},
        {0x2039, '<'},  {0x203A, '>'},  {0x2002, ' '},  {0x2003, ' '},  {0x2009, ' '},  {0x200A, ' '},
    };
    for (ImFont* font : atlas.Fonts) {
        for (const auto& [from, to] : remaps) font->AddRemapChar(from, to);
    }
}

void add_fallback_punctuation(ImFontAtlas& atlas) {
    auto planned = plan_punctuation(atlas);
    // Builds again so the rects reserved above are packed; the texture is then taken and painted.
    atlas.Build();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
    for (const auto& glyph : planned) paint(atlas, glyph, pixels, width);
    map_to_ascii(atlas);
}

}  // namespace

// Works on the given context and restores the previously current ImGui context afterwards.
// Clearing the atlas invalidates every ImFont pointer handed out before this call.
void install_font_set(Context& context, const FontSet& fonts) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    context.make_current();
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas& atlas = *io.Fonts;
    atlas.Clear();
    io.FontDefault = nullptr;
    auto usable = usable_files(fonts);
    for (float size : kFontSizes) {
        ImFont* primary = nullptr;
        for (const auto& key : fonts.family) {
            // The first key that loads becomes the primary font, and later keys merge into it. If
            // the first key fails, the next that loads takes its place.
            ImFont* font = add_font(atlas, fonts, usable, key, size, primary != nullptr);
            if (!primary) primary = font;
        }
        // FontDefault is set only when body_size equals one of kFontSizes exactly; otherwise it
        // stays null.
        if (size == fonts.body_size) io.FontDefault = primary;
    }
    // After the family's, so that a lookup by size among all fonts meets the family's first.
    context.semibold_fonts.clear();
    // Semibold fonts are added only when some family font loaded.
    if (!fonts.semibold.empty() && !atlas.Fonts.empty()) {
        for (float size : kFontSizes) {
            if (ImFont* font = add_font(atlas, fonts, usable, fonts.semibold, size, false))
                context.semibold_fonts.push_back(font);
        }
    }
    // If nothing loaded, ImGui's default font at its default size keeps the atlas non-empty.
    if (atlas.Fonts.empty()) atlas.AddFontDefault();
    atlas.Build();
    // Runs after the atlas is built, so add_fallback_punctuation builds it a second time with the
    // reserved rects.
    if (fonts.family.size() == 1 && fonts.family.front() == kDefaultFontKey) add_fallback_punctuation(atlas);
    atlas.ClearInputData();  // the glyphs are baked; the TrueType copies can go
    ImGui::SetCurrentContext(previous);
}

// Picks the font with the nearest FontSize; on a tie the earlier font stays, because the
// comparison is strict. Gives null without a Context or without semibold fonts.
ImFont* semibold_font_for_size(float size) {
    Context* context = Context::current();
    if (!context) return nullptr;
    ImFont* best = nullptr;
    for (ImFont* font : context->semibold_fonts) {
        if (!best || std::fabs(font->FontSize - size) < std::fabs(best->FontSize - size)) best = font;
    }
    return best;
}

}  // namespace qm::gui
