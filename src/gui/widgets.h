#pragma once
// The widgets windows draw with. Each draws through ImGui and records itself in the frame's widget
// list (kind, label, value, enabled), which tests and the sim control socket read.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "gui/style.h"

namespace qm::gui {

struct TextStyle {
    float size = 0;                 // pixels; 0 = the body size
    std::optional<Colour> colour;   // none = the style's text colour
    bool strong = false;            // the style's strong colour, unless a colour is given
    bool centred = false;           // each wrapped line centred in the available width

    TextStyle& at_size(float pixels) { size = pixels; return *this; }
    TextStyle& in(Colour c) { colour = c; return *this; }
    TextStyle& emphasised() { strong = true; return *this; }
    TextStyle& centre() { centred = true; return *this; }
};

// A label, wrapped at the available width (or the wrap position the caller pushed).
void label(std::string_view text, const TextStyle& style = {});
void heading(std::string_view text, bool centred = false);

// Text in the hyperlink colour (or `colour`) that opens `url` in the default browser when clicked;
// true on the click.
bool link(std::string_view text, std::string_view url, std::optional<Colour> colour = std::nullopt,
          bool centred = false);

// A button's look, made by the theme's button functions; `show` places it.
struct StyledButton {
    std::string label;
    float text_size = 0;                  // 0 = the button size
    std::optional<Colour> text_colour;    // none = the style's text colour
    std::optional<Colour> fill;           // none = ImGui's button colours for each state
    std::optional<Stroke> border;         // none = the style's border for each state
    float rounding = -1;                  // below 0 = the style's
    ImVec2 min_size{0, 0};

    // Draws the button at the cursor, `size` wide and high (0 = fit the label); true when clicked.
    bool show(ImVec2 size = {0, 0}) const;
    // The size `show` would give it.
    [[nodiscard]] ImVec2 layout_size(ImVec2 size = {0, 0}) const;
};
bool button(std::string_view label, ImVec2 size = {0, 0});

// A single-line text field; true when the text changed. A password field records its value masked.
bool input_text(std::string_view label, std::string& value, bool password = false);
// A multi-line text field `size` big, in which Enter starts a new line; true when the text changed.
bool input_text_multiline(std::string_view label, std::string& value, ImVec2 size);
bool checkbox(std::string_view label, bool& value);
// A radio button shown selected when `selected`; true when clicked.
bool radio_button(std::string_view label, bool selected);
// A horizontal line across the available width.
void separator();
void image(std::string_view name, ImTextureID texture, ImVec2 size);

// Vertical space (ImGui's item spacing follows it as after any item).
void space(float height);
// Moves the cursor so that an item `width` wide is centred in the available width.
void center_next(float width);
// The size of a text at a text size (0 = body), unwrapped.
[[nodiscard]] ImVec2 text_size(std::string_view text, float size = 0);
// Gives the last item the keyboard focus, shown as keyboard focus is.
void focus_last_item();

// Draws its content at a text size (0 = body); ImGui's one default font is scaled when no font of
// that size is installed.
class TextSizeScope {
public:
    explicit TextSizeScope(float size);
    ~TextSizeScope();
    TextSizeScope(const TextSizeScope&) = delete;
    TextSizeScope& operator=(const TextSizeScope&) = delete;
};

// The window's one panel: fills the whole native window with the style's window fill and an 8-px
// margin; it does not scroll.
class CentralPanel {
public:
    CentralPanel();
    ~CentralPanel();
    CentralPanel(const CentralPanel&) = delete;
    CentralPanel& operator=(const CentralPanel&) = delete;
};

// Records ImGui's last item in the frame's widget list, for widgets drawn outside this file.
void record_last_item(std::string_view kind, std::string_view label, std::string value, Colour colour);

// The ImGui font nearest to a text size in the current context.
[[nodiscard]] ImFont* font_for_size(float size);
// Records the last ImGui item as a widget of this kind and label, for items drawn without ours.
void record_last_item(std::string_view kind, std::string_view label, std::string value = {});
// The text without what the 16-bit glyph range cannot draw (code points above U+FFFF and the emoji
// presentation selector), trimmed of the blanks such characters leave at its ends.
[[nodiscard]] std::string drawable_text(std::string_view text);
// "Save##editor" shows "Save".
[[nodiscard]] std::string_view visible_label(std::string_view label);

}  // namespace qm::gui
