#pragma once
// The look every window shares: colours, the per-frame style, fonts and the styled buttons.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/context.h"
#include "gui/style.h"
#include "gui/widgets.h"

namespace qm {

namespace colours {
inline constexpr gui::Colour accent{37, 99, 235};
inline constexpr gui::Colour text{15, 23, 42};
inline constexpr gui::Colour slate{71, 85, 105};
inline constexpr gui::Colour surface{248, 250, 252};
inline constexpr gui::Colour border{229, 231, 235};
inline constexpr gui::Colour field_border{148, 163, 184};
inline constexpr gui::Colour danger{220, 38, 38};
inline constexpr gui::Colour white{255, 255, 255};
}  // namespace colours

// ImGui's light style with the theme's colours, borders and corner radii; applied at every frame.
[[nodiscard]] gui::Style build_theme_style();

// Sets the window's text sizes and its fonts: Segoe UI Variable before ImGui's default font and
// Segoe UI behind it, each when its file can be read and is sound; with neither, the desktop's
// sans-serif (regular, and semi-bold when it has one) before ImGui's default font.
void install_fonts(gui::Context& context);

// The font keys of the proportional family, first choice first.
[[nodiscard]] std::vector<std::string> proportional_family(bool has_segoe_ui_variable, bool has_segoe_ui);
// WINDIR (C:\Windows when unset) followed by Fonts.
[[nodiscard]] std::filesystem::path system_fonts_folder();
// The bytes of "Segoe UI Variable" or "Segoe UI" from the system fonts folder; nothing for any
// other name, when the folder is not absolute, or when the file cannot be read or is damaged.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> load_system_font(std::string_view name);

[[nodiscard]] gui::StyledButton cancel_button();
[[nodiscard]] gui::StyledButton tab_label(std::string_view text, bool selected);
[[nodiscard]] gui::StyledButton danger_button(std::string_view label);
[[nodiscard]] gui::StyledButton primary_button(std::string_view label);
[[nodiscard]] gui::StyledButton outline_button(std::string_view label);

}  // namespace qm
