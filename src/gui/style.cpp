/*
 * Converts ImGui's float colours to 8-bit Colours, builds the light style, and installs a Style in
 * the current ImGui context and its Context. current_style gives back what apply_style stored.
 * When no Context is current, it gives a light style built once.
 */
#include "gui/style.h"

#include <algorithm>
#include <cmath>

#include "gui/context.h"

namespace qm::gui {

namespace {
// Clamps to 0–1, then rounds: 0.5 gives 128.
std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// The sRGB transfer curve and its inverse.
float linear_from_srgb(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
float srgb_from_linear(float l) {
    return l <= 0.0031308f ? l * 12.92f : 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f;
}
}  // namespace

Colour from_vec4(const ImVec4& v) { return {to_byte(v.x), to_byte(v.y), to_byte(v.z), to_byte(v.w)}; }

Colour linear_multiply(Colour colour, float factor) {
    // Scale in linear light, premultiplied; then back to sRGB, premultiplied, as the colour is
    // blended on screen; then unpremultiply for ImGui (a channel that would pass full scale is
    // clamped: on white the result is the same).
    float alpha = colour.a / 255.0f * factor;
    // A factor or alpha of 0 gives transparent black; this also avoids dividing by zero below.
    if (alpha <= 0) return {0, 0, 0, 0};
    auto channel = [&](std::uint8_t c) {
        float linear = linear_from_srgb(c / 255.0f) * (colour.a / 255.0f) * factor;
        // Dividing by alpha unpremultiplies. For white at alpha 255 with factor 0.5: alpha 0.5,
        // linear 0.5, sRGB about 0.735, divided gives 1.47. That is clamped to 255, so the result
        // is white at alpha 128.
        return to_byte(srgb_from_linear(linear) / alpha);
    };
    return {channel(colour.r), channel(colour.g), channel(colour.b), to_byte(alpha)};
}

Style light_style() {
    Style style;
    ImGui::StyleColorsLight(&style.imgui);
    const ImVec4* c = style.imgui.Colors;
    float rounding = style.imgui.FrameRounding;
    style.noninteractive = {from_vec4(c[ImGuiCol_FrameBg]), {}, rounding};
    style.inactive = {from_vec4(c[ImGuiCol_FrameBg]), {}, rounding};
    style.hovered = {from_vec4(c[ImGuiCol_FrameBgHovered]), {}, rounding};
    style.active = {from_vec4(c[ImGuiCol_FrameBgActive]), {}, rounding};
    style.hyperlink = from_vec4(c[ImGuiCol_ButtonActive]);
    style.selection = from_vec4(c[ImGuiCol_TextSelectedBg]);
    style.strong_text = {0, 0, 0, 255};
    return style;
}

void apply_style(const Style& style) {
    ImGuiStyle& imgui = ImGui::GetStyle();
    imgui = style.imgui;
    imgui.Colors[ImGuiCol_FrameBg] = style.inactive.bg_fill.vec4();
    imgui.Colors[ImGuiCol_FrameBgHovered] = style.hovered.bg_fill.vec4();
    imgui.Colors[ImGuiCol_FrameBgActive] = style.active.bg_fill.vec4();
    imgui.Colors[ImGuiCol_TextSelectedBg] = style.selection.vec4();
    imgui.FrameRounding = style.inactive.rounding;
    imgui.ChildRounding = style.noninteractive.rounding;
    // Storing the style in the Context lets our widgets read the visuals ImGui has no slot for.
    // Without a Context, only ImGui's style changes.
    if (Context* context = Context::current()) context->style = style;
}

const Style& current_style() {
    if (Context* context = Context::current()) return context->style;
    // Built once, on the first call made without a Context.
    static const Style fallback = light_style();
    return fallback;
}

}  // namespace qm::gui
