/*
 * Builds the form pieces of the PIN windows on Dear ImGui and the gui wrappers. Each function adds
 * widgets to the current frame at the cursor, so callers draw them inside a panel in layout order;
 * heading first passes its text through drawable_text, which keeps only glyphs the current font
 * has.
 */
#include "pin_form.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "support/utf.h"
#include "theme_detection.h"
#include "ui_theme.h"

namespace qm::pin_form {

namespace {

constexpr char32_t kVariationSelector = 0xFE0F;

// Code points above 16 bits and the variation selector are refused outright; ASCII, and anything
// else when there is no context to ask, counts as drawable; otherwise the current font must hold
// the glyph without fallback.
bool can_draw(char32_t c) {
    if (c > 0xFFFF || c == kVariationSelector) return false;
    if (c < 0x80 || !ImGui::GetCurrentContext()) return true;
    return ImGui::GetFont()->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr;
}

// Moves the cursor so that a row `width` wide ends at the panel's right edge.
void align_right(float width) {
    // A negative spare means the row is wider than the space left; the cursor then stays where it
    // is.
    float spare = ImGui::GetContentRegionAvail().x - width;
    if (spare > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + spare);
}

float pair_width(const RowButton& a, const RowButton& b) {
    return a.button.layout_size(a.size).x + ImGui::GetStyle().ItemSpacing.x + b.button.layout_size(b.size).x;
}

}  // namespace

std::string drawable_text(std::string_view text) {
    std::string out;
    bool dropped_leading = false;
    for (char32_t c : utf8_to_utf32(text)) {
        if (!can_draw(c)) {
            if (out.empty()) dropped_leading = true;
            continue;
        }
        // After a leading character is dropped, blanks are skipped until something is kept: a
        // 4-byte emoji, a space and "Reset" give "Reset".
        if (dropped_leading && out.empty() && c == U' ') continue;
        append_utf8(out, c);
    }
    return out;
}

void heading(std::string_view text) { gui::heading(drawable_text(text), true); }

void line(std::string_view text, std::optional<gui::Colour> colour) {
    gui::TextStyle style;
    style.centre();
    if (colour) style.in(*colour);
    gui::label(text, style);
}

void field(const Field& spec, std::string& value) {
    if (spec.labelled) line(spec.label);
    // The "##" prefix hides the text and makes it the widget ID, so two fields with the same label
    // in one window share an ID.
    std::string id = "##" + std::string(spec.label);
    gui::center_next(spec.width);
    ImGui::SetNextItemWidth(spec.width);
    // Only while nothing else is in use: taking the focus from a pressed button would swallow its click.
    if (spec.take_focus && GImGui->ActiveId == 0 && !ImGui::IsAnyMouseDown()) ImGui::SetKeyboardFocusHere();
    (void)gui::input_text(id, value, spec.masked);
}

void error_line(bool show, const std::string& message) {
    if (show) line(message, kRed);
}

Clicked centred_pair(const RowButton& first, const RowButton& second) {
    gui::center_next(pair_width(first, second));
    Clicked clicked = Clicked::None;
    if (first.button.show(first.size)) clicked = Clicked::First;
    ImGui::SameLine();
    // If both report a click in one frame, Second wins because it is assigned last.
    if (second.button.show(second.size)) clicked = Clicked::Second;
    return clicked;
}

Clicked right_aligned_pair(const RowButton& action, const RowButton& cancel, bool focus_cancel) {
    align_right(pair_width(action, cancel));
    Clicked clicked = Clicked::None;
    if (action.button.show(action.size)) clicked = Clicked::First;
    ImGui::SameLine();
    if (cancel.button.show(cancel.size)) clicked = Clicked::Second;
    // Called right after Cancel is shown, so the focus goes to Cancel rather than to the action.
    if (focus_cancel) gui::focus_last_item();
    return clicked;
}

gui::WindowOptions window_options(std::string title, gui::WindowSize size, bool fonts) {
    gui::WindowOptions options;
    options.title = std::move(title);
    options.inner_size = size;
    options.resizable = false;
    options.icon = load_window_icon();
    if (fonts) options.on_create = [](gui::Context& context) { install_fonts(context); };
    return options;
}

}  // namespace qm::pin_form
