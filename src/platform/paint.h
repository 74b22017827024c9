#pragma once
// Paint: the drawing surface a popup paints on between the start and end of a paint request.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/types.h"

namespace qm {
struct RgbaImage;
}

namespace qm::platform {

// 0x00RRGGBB.
using Colour = std::uint32_t;

// DrawTextW flags, with their documented values.
inline constexpr std::uint32_t kDtWordBreak = 0x0010;
inline constexpr std::uint32_t kDtSingleLine = 0x0020;
inline constexpr std::uint32_t kDtCalcRect = 0x0400;
inline constexpr std::uint32_t kDtNoPrefix = 0x0800;
inline constexpr std::uint32_t kDtEditControl = 0x2000;
inline constexpr std::uint32_t kDtEndEllipsis = 0x8000;

// CreateFontW's parameters that matter here (weight 400 normal, 600 semi-bold).
struct Font {
    std::int32_t height = 0;  // negative: character height in pixels
    std::int32_t weight = 400;
    bool cleartype = false;
    std::string face;
    bool operator==(const Font&) const = default;
};

struct Pen {
    std::int32_t width = 1;
    Colour colour = 0x000000;
    bool operator==(const Pen&) const = default;
};

class PaintSurface {
public:
    virtual ~PaintSurface() = default;
    // FillRect with a solid brush; false when it failed.
    virtual bool fill_rect(const Rect& rect, Colour colour) = 0;
    // Selects the pen used by outlines and lines; the default is a 1 px black pen.
    virtual void set_pen(const Pen& pen) = 0;
    // Selects the fill of shapes; none is the hollow brush.
    virtual void set_brush(std::optional<Colour> colour) = 0;
    // RoundRect with the current pen and brush and the corner ellipse's size.
    virtual bool round_rect(const Rect& rect, std::int32_t ellipse_width, std::int32_t ellipse_height) = 0;
    virtual bool move_to(Point point) = 0;
    // Draws to the point, leaving the end point out, and moves there.
    virtual bool line_to(Point point) = 0;
    virtual void set_font(const Font& font) = 0;
    virtual void set_text_colour(Colour colour) = 0;
    virtual void set_transparent_background(bool transparent) = 0;
    // DrawTextW: with kDtCalcRect it only measures, setting the rectangle's right and bottom.
    // Returns the text's height, 0 on failure.
    virtual std::int32_t draw_text(const std::u16string& text, Rect& rect, std::uint32_t flags) = 0;
    // DrawIconEx of an image at the given size.
    virtual bool draw_icon(Point at, std::int32_t width, std::int32_t height, const RgbaImage& image) = 0;
};

}  // namespace qm::platform
