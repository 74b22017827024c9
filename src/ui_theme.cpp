/*
 * Builds the application's ImGui style from the theme colours, picks and loads the proportional
 * fonts, and makes the styled buttons. install_fonts asks load_system_font for the two named
 * system fonts. Each is found under system_fonts_folder and read by read_font_file, which checks
 * it as a font. proportional_family then orders their keys. When neither font loads,
 * add_desktop_fonts puts the desktop's sans-serif in front. Every button factory goes through
 * styled, so the buttons differ only in the values passed.
 */
#include "ui_theme.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include <imgui.h>

#include "gui/desktop_fonts.h"
#include "gui/font_check.h"
#include "gui/theme_fonts.h"
#include "platform/platform.h"

namespace qm {

namespace {

// Each key names a font in FontSet.family and, with the same string, its bytes in FontSet.files,
// so the two uses must match.
constexpr std::string_view kVariableKey = "segoe_ui_variable";
constexpr std::string_view kSegoeKey = "segoe_ui";
constexpr std::string_view kDesktopKey = "desktop_sans";
constexpr std::string_view kDesktopSemiboldKey = "desktop_sans_semibold";

namespace fs = std::filesystem;

struct SystemFont {
    std::string_view name;
    std::string_view file;
};
// The display names load_system_font accepts and their files in the system fonts folder; any other
// name loads nothing.
constexpr SystemFont kSystemFonts[] = {{"Segoe UI Variable", "SegUIVar.ttf"}, {"Segoe UI", "segoeui.ttf"}};

// The whole file, when it reads and passes the font check.
std::optional<std::vector<std::uint8_t>> read_font_file(const fs::path& path, int face) {
    // Binary mode keeps the bytes exactly as stored, with no newline translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Reads the whole stream into memory; an empty file gives an empty vector, which then goes to
    // the font check.
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Only bad() is tested because reading to the end through the iterators normally leaves eof
    // set. face tells the check which face of a collection file to examine.
    if (in.bad() || !gui::is_usable_font(bytes, face)) return std::nullopt;
    return bytes;
}

// Adds a face of the desktop under the key; false when it cannot be used.
bool add_desktop_face(gui::FontSet& fonts, std::string_view key, const std::optional<gui::DesktopFace>& face) {
    if (!face) return false;
    auto bytes = read_font_file(face->file, face->index);
    if (!bytes) return false;
    fonts.files.emplace(std::string(key), std::move(*bytes));
    // The face index is stored beside the bytes under the same key, so the face that was checked
    // is the one used.
    fonts.faces.emplace(std::string(key), face->index);
    return true;
}

// Without the theme's fonts (any desktop but Windows) the desktop's sans-serif takes their place,
// before the toolkit's bitmap font.
void add_desktop_fonts(gui::FontSet& fonts) {
    gui::DesktopSans sans = gui::find_desktop_sans();
    // The regular face is required: without it nothing is added and the semi-bold face is not
    // tried.
    if (!add_desktop_face(fonts, kDesktopKey, sans.regular)) return;
    // Called only when neither Segoe font loaded, so family [default] becomes [desktop_sans,
    // default].
    fonts.family.emplace(fonts.family.begin(), kDesktopKey);
    if (add_desktop_face(fonts, kDesktopSemiboldKey, sans.semibold)) fonts.semibold = kDesktopSemiboldKey;
}

// Copies each argument into a fresh StyledButton.
gui::StyledButton styled(std::string_view label, float size, gui::Colour text, std::optional<gui::Colour> fill,
                         std::optional<gui::Stroke> border, float rounding, ImVec2 min_size) {
    gui::StyledButton b;
    b.label = label;
    b.text_size = size;
    b.text_colour = text;
    b.fill = fill;
    b.border = border;
    b.rounding = rounding;
    b.min_size = min_size;
    return b;
}

// A fill given as a value, fully transparent, unlike cancel_button, which passes no fill at all.
constexpr gui::Colour kTransparent{0, 0, 0, 0};
// Minimum size of the large buttons; the other buttons pass {0, 0}.
const ImVec2 kLargeButton{48, 40};

}  // namespace

gui::Style build_theme_style() {
    gui::Style style = gui::light_style();
    // c points into the style's own colour array, so writes through it change the returned style.
    ImVec4* c = style.imgui.Colors;
    c[ImGuiCol_Text] = colours::text.vec4();
    for (ImGuiCol slot : {ImGuiCol_WindowBg, ImGuiCol_ChildBg, ImGuiCol_PopupBg, ImGuiCol_TableRowBgAlt}) {
        c[slot] = colours::surface.vec4();
    }
    c[ImGuiCol_Border] = colours::border.vec4();
    style.imgui.WindowBorderSize = 1;
    style.imgui.PopupBorderSize = 1;
    style.window_shadow = {{2, 2}, 8, 0, {0, 0, 0, 40}};
    // selection must be set before it is copied into the header colour on the next line.
    style.selection = gui::linear_multiply(colours::accent, 0.3f);
    c[ImGuiCol_Header] = style.selection.vec4();
    style.hyperlink = colours::accent;
    // Each widget state takes a fill, a stroke of width and colour, and a corner radius; hovered
    // and active tint the accent at alpha 25 and 51.
    style.noninteractive = {colours::white, {1, colours::border}, 16};
    style.inactive = {colours::white, {1, colours::field_border}, 12};
    style.hovered = {colours::accent.with_alpha(25), {1, colours::accent}, 12};
    style.active = {colours::accent.with_alpha(51), {1, colours::accent}, 12};
    return style;
}

// Both true gives [segoe_ui_variable, default, segoe_ui]; neither gives [default] alone.
std::vector<std::string> proportional_family(bool has_segoe_ui_variable, bool has_segoe_ui) {
    std::vector<std::string> family;
    if (has_segoe_ui_variable) family.emplace_back(kVariableKey);
    family.emplace_back(gui::kDefaultFontKey);
    if (has_segoe_ui) family.emplace_back(kSegoeKey);
    return family;
}

std::filesystem::path system_fonts_folder() {
    auto windir = platform::process().get_env("WINDIR");
    // With WINDIR unset this yields C:\Windows\Fonts, which has no root name off Windows and so is
    // not absolute there.
    return std::filesystem::path(windir ? *windir : std::string("C:\\Windows")) / "Fonts";
}

std::optional<std::vector<std::uint8_t>> load_system_font(std::string_view name) {
    for (const auto& font : kSystemFonts) {
        if (font.name != name) continue;
        // Off Windows the default folder is no absolute path: it would be looked up in the working directory.
        fs::path folder = system_fonts_folder();
        if (!folder.is_absolute()) return std::nullopt;
        // Face 0 is the first face of the file.
        return read_font_file(folder / font.file, 0);
    }
    return std::nullopt;
}

void install_fonts(gui::Context& context) {
    // The sizes are set first because body_size below is copied from text_sizes.body.
    context.text_sizes.small = 12;
    context.text_sizes.body = 14;
    context.text_sizes.button = 14;
    context.text_sizes.heading = 18;
    auto variable = load_system_font("Segoe UI Variable");
    auto segoe = load_system_font("Segoe UI");
    gui::FontSet fonts;
    fonts.family = proportional_family(variable.has_value(), segoe.has_value());
    if (variable) fonts.files.emplace(std::string(kVariableKey), std::move(*variable));
    if (segoe) fonts.files.emplace(std::string(kSegoeKey), std::move(*segoe));
    // A moved-from optional still holds a value, so this test still sees whether each font loaded.
    if (!variable && !segoe) add_desktop_fonts(fonts);
    fonts.body_size = context.text_sizes.body;
    gui::install_font_set(context, fonts);
}

gui::StyledButton cancel_button() { return styled("Cancel", 14, colours::slate, std::nullopt, std::nullopt, 12, {0, 0}); }

gui::StyledButton tab_label(std::string_view text, bool selected) {
    gui::Colour colour = selected ? colours::accent : colours::slate;
    // Selected tabs take the accent for both text and border; unselected ones get slate text and
    // the grey border.
    return styled(text, 14, colour, kTransparent, gui::Stroke{1, selected ? colours::accent : colours::border}, 8, {0, 0});
}

gui::StyledButton danger_button(std::string_view label) {
    return styled(label, 16, colours::danger, kTransparent, gui::Stroke{1, colours::danger}, 12, kLargeButton);
}

gui::StyledButton primary_button(std::string_view label) {
    return styled(label, 16, colours::white, colours::accent, gui::Stroke{0, {}}, 12, kLargeButton);
}

gui::StyledButton outline_button(std::string_view label) {
    return styled(label, 16, colours::accent, kTransparent, gui::Stroke{1, colours::accent}, 12, kLargeButton);
}

}  // namespace qm
