/*
 * describe_paint turns each recorded call into one line, in the same order, by handing it to
 * describe_call. describe_call visits the PaintCall variant with Describe, which has one overload
 * per call kind. Each line starts with the kind's word and writes rectangles through
 * describe_rect. Colours are written as six hex digits.
 */
#pragma once
// Recorded paint calls as short lines of text, so a test can compare a whole paint at once.

#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "platform/sim/paint.h"
#include "support/utf.h"

namespace qm::testing {

// Writes left, top, right and bottom in that order, so a rect of 1, 2, 30, 40 gives "1,2,30,40".
inline std::string describe_rect(const platform::Rect& r) {
    return fmt::format("{},{},{},{}", r.left, r.top, r.right, r.bottom);
}

inline std::string describe_call(const platform::sim::PaintCall& call) {
    using namespace platform::sim;
    struct Describe {
        std::string operator()(const FillCall& c) const {
            // Zero-padded to six digits, so colour 0xff gives "#0000ff".
            return fmt::format("fill {} #{:06x}", describe_rect(c.rect), c.colour);
        }
        std::string operator()(const RoundRectCall& c) const {
            // A call with no brush is written as "hollow" instead of a colour.
            std::string brush = c.brush ? fmt::format("#{:06x}", *c.brush) : "hollow";
            return fmt::format("round {} {}x{} pen {} #{:06x} brush {}", describe_rect(c.rect), c.ellipse_width,
                               c.ellipse_height, c.pen.width, c.pen.colour, brush);
        }
        std::string operator()(const LineCall& c) const {
            return fmt::format("line {},{}-{},{} pen {} #{:06x}", c.from.x, c.from.y, c.to.x, c.to.y, c.pen.width,
                               c.pen.colour);
        }
        std::string operator()(const TextCall& c) const {
            // When the UTF-16 text does not convert, the line shows '?' in its place.
            auto text = utf16_to_utf8(c.text);
            // Height 16 and weight 700 with cleartype on give "16/700 cleartype " followed by the
            // face.
            std::string font = fmt::format("{}/{}{} {}", c.font.height, c.font.weight,
                                           c.font.cleartype ? " cleartype" : "", c.font.face);
            // A measure-only call leaves out colour and transparency, and starts with "measure" so
            // it cannot be mistaken for drawn text.
            if (c.measure_only)
                return fmt::format("measure '{}' {} flags {:#x} font {}", text ? *text : "?", describe_rect(c.rect),
                                   c.flags, font);
            return fmt::format("text '{}' {} flags {:#x} font {} #{:06x}{}", text ? *text : "?",
                               describe_rect(c.rect), c.flags, font, c.colour, c.transparent ? " transparent" : "");
        }
        std::string operator()(const IconCall& c) const {
            return fmt::format("icon {},{} {}x{} image {}x{}", c.at.x, c.at.y, c.width, c.height, c.image_width,
                               c.image_height);
        }
    };
    return std::visit(Describe{}, call);
}

inline std::vector<std::string> describe_paint(const std::vector<platform::sim::PaintCall>& calls) {
    // Order is kept, so two paints match only when their calls come in the same sequence.
    std::vector<std::string> out;
    for (const auto& call : calls) out.push_back(describe_call(call));
    return out;
}

}  // namespace qm::testing
