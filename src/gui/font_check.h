#pragma once
// The toolkit's TrueType rasteriser trusts every offset and count in a font file, so a damaged
// file crashes it. This check reads everything the rasteriser will read, within the data's bounds.

#include <cstdint>
#include <span>

namespace qm::gui {

// True when the face (of a collection, or 0) is a TrueType-outline font whose table directory,
// the tables the rasteriser reads, its character map and every glyph outline lie within the data
// and agree with one another.
[[nodiscard]] bool is_usable_font(std::span<const std::uint8_t> data, int face = 0);

}  // namespace qm::gui
