// The update window's drawing: heading, the outcome's texts, the release box, the notes, the error
// box, the progress and the button row. It reads the state and runs the buttons' actions.
#include <algorithm>
#include <cmath>
#include <span>

#include <fmt/format.h>
#include <imgui.h>

#include "gui/sections.h"
#include "gui/widgets.h"
#include "theme_detection.h"
#include "ui_theme.h"
#include "updater/update_window.h"

namespace qm::updater {

namespace {

// Shared by the critical-update label, the security-fix markers and the error box's border and
// text.
constexpr gui::Colour kRed{220, 38, 38};
constexpr gui::Colour kYellow{202, 138, 4};
constexpr gui::Colour kErrorFill{40, 0, 0};
// Horizontal gap between neighbouring buttons; right_row counts it into the row's width, once per
// pair of buttons.
constexpr float kButtonGap = 10;
// Every RowButton built through sized gets this minimum, and row_reserve counts its height of 32
// as the row's height.
const ImVec2 kButtonMinSize{90, 32};

struct Heading {
    const char* icon;
    const char* text;
};

// Indexed by the variant's alternative index, so the six entries must stay in the order of
// UpdateCheckResult's alternatives: Blocked, ForceRollback, ForceUpdate, UpdateAvailable,
// Maintenance, NoUpdate. show_buttons' case numbers rely on the same order.
Heading heading_of(const UpdateCheckResult& result) {
    static constexpr Heading kHeadings[] = {
        {"⛔", "Security Update Required"}, {"⚠️", "Rollback Required"}, {"⬆️", "Update Required"},
        {"🎉", "Update Available"},         {"🔧", "Maintenance"},       {"[OK]", "Up to Date"},
    };
    return kHeadings[result.index()];
}

// Draws the emphasised name, then the plain value on the same line.
void name_and_value(std::string_view name, std::string_view value) {
    gui::label(name, gui::TextStyle{}.emphasised());
    ImGui::SameLine();
    gui::label(value);
}

void show_release_box(const UpdateInfo& info) {
    // The box object lives to the end of the function, so every line below is drawn while it
    // exists.
    gui::FramedBox box(gui::current_style().noninteractive.bg_fill, std::nullopt, 10, 5);
    name_and_value("Version:", info.version);
    // The size line appears only when the file size is known.
    if (info.file_size) name_and_value("Size:", megabytes_text(*info.file_size));
    name_and_value("Released:", release_date_shown(info.release_date));
    if (info.is_critical) {
        gui::space(5);
        gui::label("Critical Security Update", gui::TextStyle{}.in(kRed));
    }
    if (info.security_advisory) {
        gui::space(5);
        gui::label(*info.security_advisory, gui::TextStyle{}.in(kYellow));
    }
}

// One titled list of release notes. entries refers into the ReleaseNotes passed to show_whats_new,
// so a NotesList must not outlive those notes. A null marker_colour leaves the marker in the
// default text colour.
struct NotesList {
    const char* title;
    const std::optional<std::vector<std::string>>& entries;
    const char* marker;
    std::optional<gui::Colour> marker_colour;
};

void show_whats_new(const ReleaseNotes& notes) {
    // Nothing below is drawn while the section is collapsed.
    if (!gui::collapsible_section("What's New", true)) return;
    const NotesList lists[] = {
        {"New Features:", notes.features, "•", std::nullopt},
        {"Bug Fixes:", notes.bugfixes, "•", std::nullopt},
        {"Security Fixes:", notes.security, "•", kRed},
        {"Breaking Changes:", notes.breaking, "⚠", kYellow},
    };
    for (const NotesList& list : lists) {
        // Absent and empty lists are skipped, title included.
        if (!list.entries || list.entries->empty()) continue;
        gui::label(list.title, gui::TextStyle{}.emphasised());
        for (const std::string& entry : *list.entries) {
            // A fresh style per entry, carrying only the list's marker colour.
            gui::TextStyle marker;
            marker.colour = list.marker_colour;
            gui::label(list.marker, marker);
            ImGui::SameLine();
            gui::label(entry);
        }
        // The gap follows every list except the fourth by address. When Breaking Changes is
        // skipped, the last list shown still gets the gap.
        if (&list != &lists[3]) gui::space(5);
    }
}

// Blocked and ForceRollback pass false, so their notes are never shown.
void show_release(const UpdateInfo& info, bool with_notes) {
    gui::space(15);
    show_release_box(info);
    if (with_notes && info.release_notes) {
        gui::space(10);
        show_whats_new(*info.release_notes);
    }
}

// Merges several lambdas into one visitor; overload resolution on each lambda's operator() picks
// the handler for the held alternative.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Deduction guide, so Overloaded{...} takes its base types from the lambdas given.
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// Writes each alternative's message. UpdateAvailable's message is optional; when present, it is
// followed by a 10-pixel gap before the version sentence.
void show_outcome_texts(const UpdateCheckResult& result) {
    std::visit(Overloaded{
                   [](const outcome::Blocked& o) {
                       gui::label(o.message);
                       show_release(o.update, false);
                   },
                   [](const outcome::ForceRollback& o) {
                       gui::label(o.message);
                       show_release(o.update, false);
                   },
                   [](const outcome::ForceUpdate& o) {
                       gui::label(o.message);
                       show_release(o.update, true);
                   },
                   [](const outcome::UpdateAvailable& o) {
                       if (o.message) {
                           gui::label(*o.message);
                           gui::space(10);
                       }
                       gui::label(fmt::format("A new version of Quillmate ({}) is available!", o.update.version));
                       show_release(o.update, true);
                   },
                   [](const outcome::Maintenance& o) { gui::label(o.message); },
                   [](const outcome::NoUpdate&) { gui::label("You are running the latest version of Quillmate."); },
               },
               result);
}

// The heading's icon and text share one line above a separator. All of this is drawn inside
// show_body's scroll area.
void show_content(const UpdateDialogState& state) {
    gui::space(10);
    Heading heading = heading_of(state.result);
    gui::heading(heading.icon);
    ImGui::SameLine();
    gui::heading(heading.text);
    gui::space(10);
    gui::separator();
    gui::space(10);
    show_outcome_texts(state.result);
    gui::space(10);
}

void show_error_box(const std::string& text) {
    gui::separator();
    gui::space(10);
    {
        // The inner block ends the box after the two labels, so the 10-pixel gap falls below it.
        gui::FramedBox box(kErrorFill, gui::Stroke{1, kRed}, 12, 0);
        gui::label("⚠", gui::TextStyle{}.in(kRed));
        ImGui::SameLine(0, 8);
        gui::label(text, gui::TextStyle{}.in(kRed));
    }
    gui::space(10);
}

void show_progress(const UpdateDialogState& state) {
    gui::separator();
    gui::space(10);
    gui::label("Downloading update...");
    gui::space(5);
    // Fed straight from state.progress, which drain_download_events updates.
    gui::progress_bar(state.progress);
    gui::label(state.status_text);
    gui::space(10);
}

// One button of a row and what it does when clicked.
struct RowButton {
    // Appearance of the button; sized sets its minimum size.
    gui::StyledButton look;
    // Run after a click; may be empty, as for the disabled "Downloading..." button.
    std::function<void()> action;
    bool enabled = true;
};

// Takes the look by value, so setting min_size changes only this copy.
RowButton sized(gui::StyledButton look, std::function<void()> action, bool enabled = true) {
    look.min_size = kButtonMinSize;
    return {std::move(look), std::move(action), enabled};
}

// Disabled buttons are drawn between BeginDisabled and EndDisabled. The action runs after that
// pair has closed, and only on a click with a non-empty action.
void show_button(const RowButton& button) {
    if (!button.enabled) ImGui::BeginDisabled();
    bool clicked = button.look.show();
    if (!button.enabled) ImGui::EndDisabled();
    if (clicked && button.action) button.action();
}

// Placed from the left edge, in order.
void left_row(std::span<const RowButton> buttons) {
    // Each button after the first goes on the same line, kButtonGap to the right.
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (i > 0) ImGui::SameLine(0, kButtonGap);
        show_button(buttons[i]);
    }
}

// Placed from the right edge leftwards, in order: the first given is the rightmost.
void right_row(std::span<const RowButton> buttons) {
    // Width of the whole row: the buttons' widths plus one gap between each pair. For three
    // 90-wide buttons: 270 + 2 × 10 = 290. With 400 available, the cursor moves 110 to the right.
    // With no spare width, the row starts where the cursor already is.
    float total = 0;
    for (const RowButton& b : buttons) total += b.look.layout_size().x;
    total += kButtonGap * static_cast<float>(buttons.size() - 1);
    float spare = ImGui::GetContentRegionAvail().x - total;
    if (spare > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + spare);
    // Draws from the last button to the first, left to right, so the first given ends up at the
    // right edge.
    for (std::size_t i = buttons.size(); i-- > 0;) {
        show_button(buttons[i]);
        if (i > 0) ImGui::SameLine(0, kButtonGap);
    }
}

void render_optional_update_dialog_buttons(UpdateDialogState& state) {
    // Each call makes an action that records one choice; the caller closes the window once a
    // choice is set.
    auto choose = [&state](UpdateDialogChoice c) { return [&state, c] { state.choice = c; }; };
    // During a download, the Update slot turns into a disabled "Downloading..." button with no
    // action, so a second download cannot be started from here.
    RowButton update = state.downloading ? sized(primary_button("Downloading..."), nullptr, false)
                                         : sized(primary_button("Update"), [&state] { start_update_download(state); });
    // Laid out right to left: Cancel at the right edge, Update leftmost. Cancel records
    // RemindLater.
    const RowButton row[] = {sized(outline_button("Cancel"), choose(UpdateDialogChoice::RemindLater)),
                             sized(outline_button("Skip This Version"), choose(UpdateDialogChoice::SkipVersion)),
                             std::move(update)};
    right_row(row);
}

void show_buttons(UpdateDialogState& state) {
    auto choose = [&state](UpdateDialogChoice c) { return [&state, c] { state.choice = c; }; };
    auto update = [&state] { start_update_download(state); };
    // Case numbers follow the alternative order given in heading_of.
    switch (state.result.index()) {
    case 0: {
        const RowButton row[] = {sized(danger_button("Exit Quillmate"), choose(UpdateDialogChoice::ExitApp)),
                                 sized(primary_button("Update"), update)};
        right_row(row);
        break;
    }
    case 1: {
        // "Rollback Now" records the Update choice rather than starting a download here.
        const RowButton row[] = {sized(primary_button("Rollback Now"), choose(UpdateDialogChoice::Update)),
                                 sized(outline_button("Remind Later"), choose(UpdateDialogChoice::RemindLater))};
        left_row(row);
        break;
    }
    case 2: {
        const RowButton row[] = {sized(outline_button("Remind Later"), choose(UpdateDialogChoice::RemindLater)),
                                 sized(primary_button("Update"), update)};
        right_row(row);
        break;
    }
    case 3: render_optional_update_dialog_buttons(state); break;
    default: {
        // Centres a button about 100 wide. With 400 available, the indent is 400 / 2 − 50 = 150.
        float indent = ImGui::GetContentRegionAvail().x / 2 - 50;
        if (indent > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
        const RowButton row[] = {sized(primary_button("OK"), choose(UpdateDialogChoice::Dismissed))};
        left_row(row);
    }
    }
}

// The heights kept below the scroll area for the button row and the progress: at least 50 and 60,
// more when this style's text and spacing need it, so the row never falls off the window.
float row_reserve() {
    // The terms follow what show_body draws below the scroll area: 1, a gap, space(10), the
    // 32-high button and another gap. With a gap of 8, that is 1 + 8 + 10 + 32 + 8 = 59, above the
    // floor of 50.
    float gap = ImGui::GetStyle().ItemSpacing.y;
    return std::max(50.0f, 1 + gap + 10 + kButtonMinSize.y + gap);
}

float progress_reserve() {
    // Measured inside a TextSizeScope of size 0, so the line heights are those of that text size,
    // not of the caller's.
    gui::TextSizeScope body(0);
    float gap = ImGui::GetStyle().ItemSpacing.y;
    float line = ImGui::GetTextLineHeight();
    // The terms mirror show_progress: separator, gap, space(10), the label line, gap, space(5),
    // the progress bar's frame, gap, the status line, gap and space(10).
    return std::max(60.0f, 1 + gap + 10 + line + gap + 5 + ImGui::GetFrameHeight() + gap + line + gap + 10);
}

// `resizing` is the height the window is about to gain: laid out for its coming size, the rows do
// not move under the pointer when the new size arrives a frame later.
void show_body(UpdateDialogState& state, float resizing) {
    // Room for the error box when error_text is set.
    const auto extra = static_cast<float>(error_extra_height(state.error_text));
    float available = ImGui::GetContentRegionAvail().y + resizing;
    float reserve = row_reserve() + extra + (state.downloading ? progress_reserve() : 0.0f);
    // If the reserves take all the height, the scroll area still gets 100. For example, available
    // 500 with a reserve of 51 leaves 449.
    float max_height = reserve >= available ? 100 : available - reserve;
    {
        // Scoped so the scroll area ends before the error box, progress and buttons, which stay
        // fixed below it.
        gui::ScrollArea area("##update-content", max_height);
        show_content(state);
    }
    if (state.error_text) show_error_box(*state.error_text);
    if (state.downloading) show_progress(state);
    gui::separator();
    gui::space(10);
    show_buttons(state);
    gui::space(30);
}

}  // namespace

UpdateDialogApp create_update_dialog_app(SharedUpdateDialogState state) { return UpdateDialogApp{std::move(state)}; }

void update_dialog_window_update(UpdateDialogApp& app, gui::Frame& frame) {
    // The state stays locked until the function returns, so the drawing and any button actions see
    // one consistent state.
    auto held = app.state->lock();
    if (!held) {  // a holder failed: nothing sound to show
        frame.close();
        return;
    }
    UpdateDialogState& state = **held;
    // New download events ask for another frame at once.
    if (drain_download_events(state)) frame.redraw_after(std::chrono::milliseconds(0));
    gui::WindowSize wanted = update_window_size(state.error_text);
    float height = ImGui::GetIO().DisplaySize.y;
    float resizing = 0;
    // Resizes only when the display height is known and differs from the wanted height by more
    // than 5. For example, wanted 600 and current 520 give resizing = 80.
    if (height > 0 && std::fabs(height - static_cast<float>(wanted.height)) > 5) {
        frame.set_inner_size(wanted);
        resizing = static_cast<float>(wanted.height) - height;
    }
    // Copied before drawing, so a button that sets or clears the error can be noticed below.
    const std::optional<std::string> error_before = state.error_text;
    {
        gui::CentralPanel panel;
        show_body(state, resizing);
    }
    // Asked after the buttons, so what they changed shows without waiting for input.
    if (state.error_text != error_before) frame.redraw_after(std::chrono::milliseconds(0));
    // While a download runs, a frame every 100 ms keeps the progress moving without input.
    if (state.downloading) frame.redraw_after(std::chrono::milliseconds(100));
    // Any recorded choice closes the window after this frame.
    if (state.choice) frame.close();
}

gui::WindowOptions update_dialog_options(const UpdateCheckResult& result) {
    gui::WindowOptions options;
    options.title = update_window_title(result);
    options.kind = "UpdateDialog";
    options.inner_size = kUpdateWindowSize;
    // The window can grow but never shrink below its starting size.
    options.min_size = kUpdateWindowSize;
    options.resizable = true;
    options.always_on_top = true;
    options.icon = load_window_icon();
    // Fonts and the theme style are applied when the window's context is created.
    options.on_create = [](gui::Context& context) {
        install_fonts(context);
        gui::apply_style(build_theme_style());
    };
    return options;
}

}  // namespace qm::updater
