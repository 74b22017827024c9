/*
 * Draws each widget through ImGui and then records it in the current Context's widget list: kind,
 * visible label, value, enabled and focused state, rectangle and text colour. Recording reads
 * ImGui's last-item data, so it always follows the ImGui call that drew the item. Field widgets
 * switch ImGui's frame border off and draw their own, chosen from the Style's visuals for the
 * disabled, active, hovered or inactive state. TextSizeScope picks the nearest installed font for
 * each size. CentralPanel's constructor begins the full-viewport window and its destructor ends
 * it, so it must outlive every widget drawn inside it.
 */
#include "gui/widgets.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "gui/context.h"
#include "platform/platform.h"
#include "support/utf.h"

namespace qm::gui {

namespace {

// With no current Context this falls back to a default TextSizes that lives for the whole program,
// so callers always get a valid reference.
const TextSizes& text_sizes() {
    static const TextSizes defaults;
    Context* context = Context::current();
    return context ? context->text_sizes : defaults;
}

Colour text_colour() { return from_vec4(ImGui::GetStyle().Colors[ImGuiCol_Text]); }

// Reads the flags ImGui stored for the item submitted last, so it is only meaningful right after a
// widget call.
bool last_item_disabled() { return (GImGui->LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0; }

// Records the last item; `rect` overrides ImGui's item rectangle (a field's frame without its label).
void record(std::string_view kind, std::string_view label, std::string value, Colour colour,
            const ImRect* rect = nullptr) {
    Context* context = Context::current();
    // Outside a Context the widget is still drawn; it just goes unrecorded.
    if (!context) return;
    ImRect r = rect ? *rect : GImGui->LastItemData.Rect;
    WidgetRecord w;
    w.kind = kind;
    w.label = label;
    w.value = std::move(value);
    w.enabled = !last_item_disabled();
    w.focused = ImGui::IsItemFocused();
    w.x = r.Min.x;
    w.y = r.Min.y;
    w.width = r.GetWidth();
    w.height = r.GetHeight();
    w.colour = colour.rgba();
    context->widgets.push_back(std::move(w));
}

// ImGui has one border colour for every frame; our widgets draw the border of their state.
void draw_state_border(const ImRect& rect, bool hovered, bool active, float rounding = -1) {
    // A disabled item outranks active, and active outranks hovered, so a pressed disabled button
    // still draws the noninteractive border.
    const Style& style = current_style();
    const WidgetVisuals& v = last_item_disabled() ? style.noninteractive
                             : active             ? style.active
                             : hovered            ? style.hovered
                                                  : style.inactive;
    // A state whose border width is zero or negative gets no border at all.
    if (v.border.width <= 0) return;
    ImGui::GetWindowDrawList()->AddRect(rect.Min, rect.Max, ImGui::GetColorU32(v.border.colour.vec4()),
                                        rounding >= 0 ? rounding : v.rounding, 0, v.border.width);
}

// Each line of the text, wrapped at `width`, centred in it.
void centred_lines(std::string_view text, float width) {
    ImFont* font = ImGui::GetFont();
    // TextSizeScope draws a font at a size other than its own, so the wrap search needs that
    // ratio: a 14 px font pushed at 18 gives 18/14.
    float scale = ImGui::GetFontSize() / font->FontSize;
    float start_x = ImGui::GetCursorPosX();
    const char* p = text.data();
    const char* end = text.data() + text.size();
    // Grouping makes all the lines one item, so the record that follows covers the whole block.
    ImGui::BeginGroup();
    while (p < end) {
        // Each '\n' ends a paragraph; an empty paragraph (two newlines in a row) still draws one
        // empty line.
        const char* paragraph_end = std::find(p, end, '\n');
        const char* line_end = paragraph_end;
        if (p != paragraph_end) {
            line_end = font->CalcWordWrapPositionA(scale, p, paragraph_end, width);
            // Forces at least one byte of progress, or the loop would never end.
            if (line_end == p) line_end = p + 1;  // one glyph wider than the width
        }
        float line_width = ImGui::CalcTextSize(p, line_end).x;
        // Example: width 300 and a 120 px line give an indent of 90; a line wider than the width
        // is not indented.
        ImGui::SetCursorPosX(start_x + std::max(0.0f, (width - line_width) / 2));
        ImGui::TextUnformatted(p, line_end);
        p = line_end;
        while (p < paragraph_end && *p == ' ') ++p;  // the blank a wrap broke at
        // The newline is skipped only once its paragraph is used up; a final newline at the very
        // end therefore draws no extra empty line.
        if (p == paragraph_end && paragraph_end < end) ++p;
    }
    ImGui::EndGroup();
}

void draw_text(std::string_view kind, std::string_view text, float size, Colour colour, bool centred) {
    TextSizeScope scope(size);
    ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
    if (centred) {
        centred_lines(text, ImGui::GetContentRegionAvail().x);
    } else {
        // A wrap position the caller pushed is kept; otherwise text wraps at the window's content
        // edge for this call only.
        bool wrap_set = GImGui->CurrentWindow->DC.TextWrapPos >= 0;
        if (!wrap_set) ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        if (!wrap_set) ImGui::PopTextWrapPos();
    }
    ImGui::PopStyleColor();
    // Recorded after the colour pop; a centred text's rectangle is that of the whole group.
    record(kind, text, "", colour);
}

void open_url(std::string_view url) {
    auto opened = platform::shell().open_url(url);
    // A failure to open the address is only reported on stderr; the click still counts.
    if (!opened) fmt::print(stderr, "Warning: Failed to open {}: {}\n", url, opened.error().message());
}

}  // namespace

void record_last_item(std::string_view kind, std::string_view label, std::string value, Colour colour) {
    record(kind, label, std::move(value), colour);
}

// Returns the installed font whose size is nearest; on a tie the font earlier in the atlas wins.
// Example: with 14 and 16 installed, 15 gives whichever of the two was added first. An empty atlas
// gives the current font.
ImFont* font_for_size(float size) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ImFont* best = nullptr;
    for (ImFont* font : atlas->Fonts) {
        if (!best || std::fabs(font->FontSize - size) < std::fabs(best->FontSize - size)) best = font;
    }
    return best ? best : ImGui::GetFont();
}

void record_last_item(std::string_view kind, std::string_view label, std::string value) {
    record(kind, label, std::move(value), text_colour());
}

std::string drawable_text(std::string_view text) {
    std::u32string kept;
    // Drops code points above U+FFFF and U+FE0F; everything else is kept in order.
    for (char32_t c : utf8_to_utf32(text)) {
        if (c <= 0xFFFF && c != 0xFE0F) kept.push_back(c);
    }
    std::string out = utf32_to_utf8(kept);
    auto first = out.find_first_not_of(' ');
    // Only spaces are trimmed. A text that is all spaces, or empty after dropping, returns an
    // empty string.
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

std::string_view visible_label(std::string_view label) {
    std::size_t hashes = label.find("##");
    if (hashes == std::string_view::npos) return label;
    if (hashes > 0) return label.substr(0, hashes);
    // A label starting with "##" has no visible part, so the text after the leading hashes is
    // recorded instead.
    return label.substr(label.find_first_not_of('#'));  // "##Trigger": a hidden label names the field
}

TextSizeScope::TextSizeScope(float size) {
    // Zero or a negative size means the body size.
    if (size <= 0) size = text_sizes().body;
    ImFont* font = font_for_size(size);
    // PushFont reads the font's scale once; restoring it at once leaves other users unscaled.
    float saved = font->Scale;
    font->Scale = size / font->FontSize;
    ImGui::PushFont(font);
    font->Scale = saved;
}

// Pops the font its constructor pushed, so scopes must end in the reverse order they began, as C++
// scopes do.
TextSizeScope::~TextSizeScope() { ImGui::PopFont(); }

void label(std::string_view text, const TextStyle& style) {
    // An explicit colour wins, then the strong colour, then the style's text colour.
    Colour colour = style.colour ? *style.colour : style.strong ? current_style().strong_text : text_colour();
    draw_text("text", text, style.size, colour, style.centred);
}

void heading(std::string_view text, bool centred) {
    draw_text("heading", text, text_sizes().heading, text_colour(), centred);
}

bool link(std::string_view text, std::string_view url, std::optional<Colour> colour, bool centred) {
    // Empty text neither draws nor records anything and never counts as a click.
    if (text.empty()) return false;
    TextSizeScope scope(0);
    Colour c = colour.value_or(current_style().hyperlink);
    ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    if (centred) center_next(size.x);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    // The address is part of the ID, so two links with the same text and different targets don't
    // clash.
    std::string id = fmt::format("{}##link:{}", text, url);
    // The invisible button takes the clicks and hover; the text is painted over it, and an
    // underline one pixel above its bottom shows the hover.
    bool clicked = ImGui::InvisibleButton(id.c_str(), size);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddText(pos, ImGui::GetColorU32(c.vec4()), text.data(), text.data() + text.size());
    if (ImGui::IsItemHovered()) {
        draw->AddLine({pos.x, pos.y + size.y - 1}, {pos.x + size.x, pos.y + size.y - 1}, ImGui::GetColorU32(c.vec4()));
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    record("link", text, std::string(url), c);
    if (clicked) open_url(url);
    return clicked;
}

ImVec2 StyledButton::layout_size(ImVec2 size) const {
    TextSizeScope scope(text_size > 0 ? text_size : text_sizes().button);
    // The `true` flag stops measuring at "##", so an ID suffix takes no room.
    ImVec2 label_size = ImGui::CalcTextSize(label.c_str(), nullptr, true);
    ImVec2 padding = ImGui::GetStyle().FramePadding;
    // Example: a 60×14 label with 4×3 padding wants 68×20; a min_size of 100×0 then makes it
    // 100×20.
    ImVec2 want{size.x > 0 ? size.x : label_size.x + 2 * padding.x, size.y > 0 ? size.y : label_size.y + 2 * padding.y};
    return {std::max(want.x, min_size.x), std::max(want.y, min_size.y)};
}

bool StyledButton::show(ImVec2 size) const {
    ImVec2 want = layout_size(size);
    // layout_size's own scope has ended by now, so the label needs the same size pushed again.
    TextSizeScope scope(text_size > 0 ? text_size : text_sizes().button);
    Colour text = text_colour ? *text_colour : gui::text_colour();
    // Counts the colour pushes so that one pop undoes all of them, with or without a fill.
    int colours = 1;
    ImGui::PushStyleColor(ImGuiCol_Text, text.vec4());
    if (fill) {
        // One colour for all three states keeps a filled button from changing colour on hover or
        // press.
        for (ImGuiCol slot : {ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive}) {
            ImGui::PushStyleColor(slot, fill->vec4());
        }
        colours += 3;
    }
    float radius = rounding >= 0 ? rounding : current_style().inactive.rounding;
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, radius);
    // ImGui's own frame border is turned off so that only the border drawn below shows.
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    bool clicked = ImGui::Button(label.c_str(), want);
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(colours);
    const ImRect& rect = GImGui->LastItemData.Rect;
    if (border) {
        // A given stroke is drawn the same in every state; a stroke of width zero means no border.
        if (border->width > 0) {
            ImGui::GetWindowDrawList()->AddRect(rect.Min, rect.Max, ImGui::GetColorU32(border->colour.vec4()), radius, 0,
                                                border->width);
        }
    } else {
        draw_state_border(rect, ImGui::IsItemHovered(), ImGui::IsItemActive(), radius);
    }
    record("button", visible_label(label), "", text);
    return clicked;
}

bool button(std::string_view label, ImVec2 size) {
    StyledButton plain;
    plain.label = label;
    return plain.show(size);
}

bool input_text(std::string_view label, std::string& value, bool password) {
    TextSizeScope scope(0);
    std::string id(label);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    // The frame is taken before the call because ImGui's item rectangle would also include the
    // label beside the field.
    ImRect frame(pos, {pos.x + ImGui::CalcItemWidth(), pos.y + ImGui::GetFrameHeight()});
    // ImGui reverts a field's edit on Escape; here Escape only ends the editing and keeps the text.
    if (GImGui->ActiveId == ImGui::GetID(id.c_str()) && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
        ImGui::ClearActiveID();
    }
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    bool changed = ImGui::InputText(id.c_str(), &value, password ? ImGuiInputTextFlags_Password : 0);
    ImGui::PopStyleVar();
    draw_state_border(frame, ImGui::IsItemHovered(), ImGui::IsItemActive());
    // One star per code point rather than per byte: "pässe" records five stars.
    std::string shown = password ? std::string(utf8_to_utf32(value).size(), '*') : value;
    record(password ? "password" : "input", visible_label(label), std::move(shown), text_colour(), &frame);
    return changed;
}

bool input_text_multiline(std::string_view label, std::string& value, ImVec2 size) {
    TextSizeScope scope(0);
    std::string id(label);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    bool changed = ImGui::InputTextMultiline(id.c_str(), &value, size);
    ImGui::PopStyleVar();
    // The recorded rectangle is the requested size, taken from the cursor position before the
    // call.
    ImRect frame(pos, {pos.x + size.x, pos.y + size.y});
    draw_state_border(frame, ImGui::IsItemHovered(), ImGui::IsItemActive());
    record("input", visible_label(label), value, text_colour(), &frame);
    return changed;
}

bool checkbox(std::string_view label, bool& value) {
    TextSizeScope scope(0);
    std::string id(label);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    float box = ImGui::GetFrameHeight();
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    bool changed = ImGui::Checkbox(id.c_str(), &value);
    ImGui::PopStyleVar();
    // The border frames only the square box, one frame height on each side, not the label beside
    // it.
    draw_state_border(ImRect(pos, {pos.x + box, pos.y + box}), ImGui::IsItemHovered(), ImGui::IsItemActive());
    record("checkbox", visible_label(label), value ? "true" : "false", text_colour());
    return changed;
}

bool radio_button(std::string_view label, bool selected) {
    TextSizeScope scope(0);
    std::string id(label);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    float box = ImGui::GetFrameHeight();
    bool clicked = ImGui::RadioButton(id.c_str(), selected);
    // The theme's white fill would hide an unselected circle on the window fill without its border.
    draw_state_border(ImRect(pos, {pos.x + box, pos.y + box}), ImGui::IsItemHovered(), ImGui::IsItemActive(), box / 2);
    // A click selects it in this very frame, which the record shows.
    record("radio", visible_label(label), selected || clicked ? "true" : "false", text_colour());
    return clicked;
}

void separator() { ImGui::Separator(); }

void image(std::string_view name, ImTextureID texture, ImVec2 size) {
    ImGui::Image(texture, size);
    record("image", name, "", {});
}

void space(float height) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + height); }

void center_next(float width) {
    // Example: 400 px available and an item 100 px wide moves the cursor 150 px right; an item too
    // wide to fit leaves the cursor where it is.
    float spare = ImGui::GetContentRegionAvail().x - width;
    if (spare > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + spare / 2);
}

ImVec2 text_size(std::string_view text, float size) {
    TextSizeScope scope(size);
    // No wrap position is passed, so the result is the text's width on a single line.
    return ImGui::CalcTextSize(text.data(), text.data() + text.size());
}

void focus_last_item() {
    ImGuiContext& g = *GImGui;
    // Items without an ID, such as plain text, cannot take the focus; then nothing changes.
    if (g.LastItemData.ID == 0) return;
    ImGui::SetFocusID(g.LastItemData.ID, g.CurrentWindow);
    // A new window's pending request for its first item would take the focus back next frame.
    g.NavInitRequest = false;
    g.NavInitResultId = 0;
    // Turns the navigation highlight back on, so the focus shows as the keyboard focus rectangle.
    g.NavDisableHighlight = false;
    Context* context = Context::current();
    if (context && !context->widgets.empty()) context->widgets.back().focused = true;  // recorded already
}

CentralPanel::CentralPanel() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {8, 8});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##central", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
    // The style vars are popped right after Begin, which has already read them, so the panel's
    // children keep the normal style.
    ImGui::PopStyleVar(3);
}

CentralPanel::~CentralPanel() { ImGui::End(); }

}  // namespace qm::gui
