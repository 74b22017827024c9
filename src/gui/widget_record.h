#pragma once
// What a frame records of each widget it draws, for tests and the sim control socket.

#include <cstdint>
#include <string>

namespace qm::gui {

struct WidgetRecord {
    std::string kind;   // "text", "heading", "link", "button", "input", "password", "checkbox", "radio", "image",
                        // "section", "progress"
    std::string label;  // the visible label (ImGui's "##id" suffix removed); a text's own text
    std::string value;  // a field's content (masked for passwords), a link's address, "true"/"false"
    bool enabled = true;
    bool focused = false;
    float x = 0, y = 0, width = 0, height = 0;  // in the window's pixels
    std::uint32_t colour = 0;                    // text colour, 0xRRGGBBAA

    [[nodiscard]] float centre_x() const { return x + width / 2; }
    [[nodiscard]] float centre_y() const { return y + height / 2; }
};

}  // namespace qm::gui
