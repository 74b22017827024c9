#pragma once
// A drawing surface that records every call, with a deterministic text measurer.
//
// Text metrics: a character is max(1, (|height| * 7 + 6) / 12) px wide and a line
// max(1, (|height| * 16 + 6) / 12) px high (7 and 16 px at height 12; 8 and 17 px at 13; a height
// of 0 counts as 12). Lines end at line feeds (a CR LF counts once). With kDtWordBreak, lines wrap
// at blanks; a word wider than the rectangle is broken between characters only with
// kDtEditControl, otherwise it overflows. Surrogate pairs count as one character.

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "app_icon.h"
#include "platform/paint.h"

namespace qm::platform::sim {

struct TextMetrics {
    std::int32_t char_width;
    std::int32_t line_height;
};
[[nodiscard]] TextMetrics text_metrics(const Font& font);
// The wrapped lines of a text and the size of their box (widths as the measurer counts them).
struct TextLayout {
    std::vector<std::u16string> lines;
    std::int32_t width = 0;
    std::int32_t height = 0;
};
[[nodiscard]] TextLayout layout_text(const std::u16string& text, const Font& font, std::int32_t max_width,
                                     std::uint32_t flags);

struct FillCall { Rect rect; Colour colour; };
struct RoundRectCall { Rect rect; std::int32_t ellipse_width; std::int32_t ellipse_height; Pen pen; std::optional<Colour> brush; };
struct LineCall { Point from; Point to; Pen pen; };
struct TextCall { std::u16string text; Rect rect; std::uint32_t flags; Font font; Colour colour; bool transparent; bool measure_only; };
struct IconCall { Point at; std::int32_t width; std::int32_t height; std::uint32_t image_width; std::uint32_t image_height; };
using PaintCall = std::variant<FillCall, RoundRectCall, LineCall, TextCall, IconCall>;

class RecordingSurface final : public PaintSurface {
public:
    bool fill_rect(const Rect& rect, Colour colour) override;
    void set_pen(const Pen& pen) override { pen_ = pen; }
    void set_brush(std::optional<Colour> colour) override { brush_ = colour; }
    bool round_rect(const Rect& rect, std::int32_t ellipse_width, std::int32_t ellipse_height) override;
    bool move_to(Point point) override;
    bool line_to(Point point) override;
    void set_font(const Font& font) override { font_ = font; }
    void set_text_colour(Colour colour) override { text_colour_ = colour; }
    void set_transparent_background(bool transparent) override { transparent_ = transparent; }
    std::int32_t draw_text(const std::u16string& text, Rect& rect, std::uint32_t flags) override;
    bool draw_icon(Point at, std::int32_t width, std::int32_t height, const RgbaImage& image) override;

    [[nodiscard]] const std::vector<PaintCall>& calls() const { return calls_; }
    [[nodiscard]] const Pen& pen() const { return pen_; }
    [[nodiscard]] const Font& font() const { return font_; }
    // Scripting: calls of one kind fail (the index of the variant above, or -1 for none).
    void fail_kind(int variant_index) { failing_kind_ = variant_index; }

private:
    bool record(PaintCall call);
    std::vector<PaintCall> calls_;
    Pen pen_{};
    std::optional<Colour> brush_ = Colour{0xFFFFFF};
    Font font_{};
    Colour text_colour_ = 0x000000;
    bool transparent_ = false;
    Point position_{};
    int failing_kind_ = -1;
};

}  // namespace qm::platform::sim
