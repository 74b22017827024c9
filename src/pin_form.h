#pragma once
// The pieces every PIN window's form is made of: centred labels and masked fields, the red error
// line and the rows of buttons.

#include <optional>
#include <string>
#include <string_view>

#include "gui/style.h"
#include "gui/widgets.h"
#include "gui/window.h"

namespace qm::pin_form {

inline constexpr gui::Colour kRed{255, 0, 0};
inline constexpr gui::Colour kDarkRed{139, 0, 0};
// What a field without a width of its own is given.
inline constexpr float kDefaultFieldWidth = 280;

// The text without the characters the current font cannot draw (every one beyond the toolkit's
// 16-bit range, emoji variation selectors, glyphs the font lacks) and the blank after a leading one.
[[nodiscard]] std::string drawable_text(std::string_view text);

// A heading centred in the panel, drawn without the glyphs the toolkit lacks.
void heading(std::string_view text);
// A label centred in the panel, in the text colour or `colour`.
void line(std::string_view text, std::optional<gui::Colour> colour = std::nullopt);

struct Field {
    std::string_view label;  // the label above it, which also names the field
    float width = kDefaultFieldWidth;
    bool masked = true;
    bool take_focus = false;  // moved into it while no other widget is in use
    bool labelled = true;     // false: the label only names the field and is not drawn
};
// The label and, below it, a centred single-line field bound to `value`.
void field(const Field& spec, std::string& value);

// The message in red when `show` holds.
void error_line(bool show, const std::string& message);

struct RowButton {
    gui::StyledButton button;
    ImVec2 size;
};
enum class Clicked { None, First, Second };
// Two buttons side by side, the pair centred in the panel.
Clicked centred_pair(const RowButton& first, const RowButton& second);
// The action to the left of "Cancel", Cancel at the panel's right edge; `focus_cancel` gives
// Cancel the keyboard focus.
Clicked right_aligned_pair(const RowButton& action, const RowButton& cancel, bool focus_cancel = false);

// What every PIN window starts from: its title and inner size, not resizable, the program's icon,
// and the shared fonts when `fonts`.
[[nodiscard]] gui::WindowOptions window_options(std::string title, gui::WindowSize size, bool fonts);

// One frame of a PIN window: the style, the central panel drawn by `show`, and the close once the
// app is done.
template <typename App, typename Show>
void draw_frame(gui::Frame& frame, App& app, const gui::Style& style, Show show) {
    gui::apply_style(style);
    {
        gui::CentralPanel panel;
        show(app);
    }
    if (app.done) frame.close();
}

}  // namespace qm::pin_form
