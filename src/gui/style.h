#pragma once
// The visual style our widgets draw with: ImGui's own style plus what ImGui has no slot for
// (borders per widget state, the hyperlink colour, the window shadow).

#include <cstdint>

#include <imgui.h>

namespace qm::gui {

// An 8-bit colour, alpha not premultiplied.
struct Colour {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    [[nodiscard]] ImVec4 vec4() const { return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f}; }
    [[nodiscard]] ImU32 u32() const { return IM_COL32(r, g, b, a); }
    [[nodiscard]] Colour with_alpha(std::uint8_t alpha) const { return {r, g, b, alpha}; }
    // 0xRRGGBBAA, the form widget records carry.
    [[nodiscard]] std::uint32_t rgba() const {
        return std::uint32_t{r} << 24 | std::uint32_t{g} << 16 | std::uint32_t{b} << 8 | a;
    }
    bool operator==(const Colour&) const = default;
};

[[nodiscard]] Colour from_vec4(const ImVec4& v);

// Every component of the colour in linear light (colour and alpha, premultiplied) times `factor`,
// given back as the nearest colour that ImGui's straight-alpha blending can draw.
[[nodiscard]] Colour linear_multiply(Colour colour, float factor);

struct Stroke {
    float width = 0;
    Colour colour;
    bool operator==(const Stroke&) const = default;
};

struct WidgetVisuals {
    Colour bg_fill;   // the fill of widgets that always have one (text fields, check boxes)
    Stroke border;    // drawn by our widgets; a width of 0 draws none
    float rounding = 0;
};

struct Shadow {
    ImVec2 offset{0, 0};
    float blur = 0;
    float spread = 0;
    Colour colour;
};

struct Style {
    ImGuiStyle imgui;
    WidgetVisuals noninteractive;  // frames, separators, labels
    WidgetVisuals inactive;
    WidgetVisuals hovered;
    WidgetVisuals active;  // pressed
    Colour hyperlink;
    Colour selection;
    Colour strong_text;  // emphasised labels
    Shadow window_shadow;  // for inner windows; ImGui draws no shadows of its own
};

// ImGui's light style, the state visuals taken from its frame colours (and no borders).
[[nodiscard]] Style light_style();

// Applies a style to the current context. ImGui's frame fills and rounding are taken from the
// state visuals, its text selection from `selection`.
void apply_style(const Style& style);
// The style our widgets use in the current context.
[[nodiscard]] const Style& current_style();

}  // namespace qm::gui
