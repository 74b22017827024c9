#pragma once
// Builds a window's font atlas from a family of fonts: one ImGui font per text size the windows
// use, the family's later fonts merged in for the glyphs the earlier ones lack.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <imgui.h>

#include "gui/context.h"

namespace qm::gui {

// The key of ImGui's own default font in a family.
inline constexpr const char* kDefaultFontKey = "default";

// Every text size the windows draw at, in pixels; other sizes scale the nearest.
inline constexpr float kFontSizes[] = {12, 13, 14, 16, 18};

// Latin-1 and General Punctuation (dashes, bullets, quotes): the glyphs the program's texts use.
inline constexpr ImWchar kGlyphRanges[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0};

struct FontSet {
    std::vector<std::string> family;                          // keys, first choice first
    std::map<std::string, std::vector<std::uint8_t>> files;   // TrueType bytes by key
    std::map<std::string, int> faces;                         // the face of a collection file, 0 when absent
    std::string semibold;                                     // key of a semi-bold face, or empty
    float body_size = 14;                                     // the context's default font
};

// Replaces the context's fonts; a file that fails the font check is left out. When the family is
// ImGui's default font alone, which has no glyphs past Latin-1, dashes, the bullet and the
// ellipsis are drawn into the atlas and quotes are mapped to their ASCII forms. The semi-bold
// face, when given, gets one font per size after the family's.
void install_font_set(Context& context, const FontSet& fonts);

// The current context's semi-bold font nearest the size; none when the set had no semi-bold face.
[[nodiscard]] ImFont* semibold_font_for_size(float size);

}  // namespace qm::gui
