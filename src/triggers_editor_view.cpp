// Drawing the "Triggers" window: the panel with its table and forms, the Save and Cancel bar, the
// export reminder and the two PIN gates. The actions themselves are the model's.
#include <algorithm>

#include <imgui.h>

#include "gui/widgets.h"
#include "triggers_editor.h"
#include "ui_theme.h"

namespace qm {

namespace {

// Widths of the four columns in pixels. kTableWidth is their sum, 136 + 226 + 80 + 100 = 542, and
// both the table and its bordered child are sized from it.
constexpr float kTriggerWidth = 136;
constexpr float kReplacementWidth = 226;
constexpr float kSensitiveWidth = 80;
constexpr float kActionsWidth = 100;
constexpr float kTableWidth = kTriggerWidth + kReplacementWidth + kSensitiveWidth + kActionsWidth;
// The floor for every row's height. The add row also uses it as its height while its form is
// closed.
constexpr float kMinRowHeight = 30;
constexpr float kHeaderHeight = 24;
constexpr float kCellText = 14;
constexpr float kTextInset = 9;  // the cell text's offset from the cell's corner
constexpr float kFieldInset = 4;
constexpr gui::Colour kOutline{200, 200, 200};
constexpr gui::Colour kReasonGrey{160, 160, 160};
constexpr gui::Colour kErrorRed{255, 0, 0};

// Measured at the cell text size, wrapped to `width`, so the height matches what text_cell draws
// with at_size(kCellText). Only the height is used.
float wrapped_height(std::string_view text, float width) {
    gui::TextSizeScope scope(kCellText);
    return ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, width).y;
}

// A form row gets 20 pixels per line of its replacement, never less than kMinRowHeight. One line
// gives max(30, 20) = 30 and three lines give 60. field_line_count stops at 15, so the most is
// 300.
float field_rows_height(std::string_view text) { return std::max(kMinRowHeight, 20.0f * field_line_count(text)); }

// Every table row's height, add row first. Texts are measured at the width they are drawn at.
std::vector<float> row_heights(const TriggersEditorApp& app) {
    // Index 0 is always the add row, so data row i reads heights[i + 1]; show_trigger_rows relies
    // on this order.
    std::vector<float> heights{app.add_form_open ? field_rows_height(app.new_replacement) : kMinRowHeight};
    for (const auto& row : app.rows) {
        // The trigger wraps at 136 - 2 × 9 = 118 pixels, the width text_cell gives it, and the +
        // 10 pads the wrapped text inside the row.
        float trigger = wrapped_height(row.trigger, kTriggerWidth - 2 * kTextInset) + 10;
        // The row under edit is sized by its multi-line field's current text, so the row grows as
        // lines are typed. Its trigger column still measures the stored trigger.
        float replacement = app.editing_row == row.key
                                ? field_rows_height(app.edit_replacement)
                                : wrapped_height(row.replacement, kReplacementWidth - 2 * kTextInset) + 10;
        // Each row takes the tallest of its cells, with kMinRowHeight as the floor.
        heights.push_back(std::max({kMinRowHeight, trigger, replacement}));
    }
    return heights;
}

// Moves the cursor down so that content `height` high sits in the middle of a row `row` high.
void centre_vertically(float row, float height) {
    // Content as tall as the row or taller is left at the top. A 30-high row holding 24-high
    // content moves down (30 - 24) / 2 = 3.
    if (row > height) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (row - height) / 2);
}

// A whole cell that reacts to the pointer; true on a double-click.
bool cell_area(const char* id, float width, float height) {
    // The double-click is tested while hovering this item, so a double-click anywhere in the
    // cell's area counts, not only on its text.
    ImGui::InvisibleButton(id, {width, height});
    return ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
}

// A data cell: the clickable area with the row's text over it.
bool text_cell(const char* id, std::string_view text, float width, float height) {
    // The clickable area is laid down first and the cursor after it is remembered. The text is
    // then drawn over the area, and the cursor is put back, so the next item is placed as if only
    // the area existed.
    ImVec2 corner = ImGui::GetCursorScreenPos();
    bool double_clicked = cell_area(id, width, height);
    ImVec2 after = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos({corner.x + kTextInset, corner.y + kTextInset});
    // The wrap edge is in window coordinates: the cursor now sits kTextInset inside the cell, so
    // adding width - 2 × kTextInset leaves the same inset on the right.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 2 * kTextInset);
    gui::label(text, gui::TextStyle().at_size(kCellText));
    ImGui::PopTextWrapPos();
    ImGui::SetCursorScreenPos(after);
    return double_clicked;
}

// The single-line field of a form's Trigger cell.
void trigger_field(const char* label, std::string& value, float row_height) {
    centre_vertically(row_height, ImGui::GetFrameHeight());
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + kFieldInset);
    // The field is inset 4 on each side, giving 136 - 8 = 128 pixels.
    ImGui::SetNextItemWidth(kTriggerWidth - 2 * kFieldInset);
    gui::input_text(label, value);
}

// The multi-line field of a form's Replacement cell, as many text rows high as its text has lines.
void replacement_field(const char* label, std::string& value, float row_height) {
    float height = 0;
    {
        gui::TextSizeScope scope(0);
        // The height is one text line per line of the value, plus the frame padding above and
        // below, so three lines give three line heights plus the padding.
        height = ImGui::GetTextLineHeight() * field_line_count(value) + 2 * ImGui::GetStyle().FramePadding.y;
    }
    centre_vertically(row_height, height);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + kFieldInset);
    gui::input_text_multiline(label, value, {kReplacementWidth - 2 * kFieldInset, height});
}

void sensitive_box(const char* label, bool& value, float row_height) {
    centre_vertically(row_height, ImGui::GetFrameHeight());
    // The checkbox is square, so its frame height serves as the width to centre.
    gui::center_next(ImGui::GetFrameHeight());
    gui::checkbox(label, value);
}

// A padlock drawn in place of the sensitive mark, which the 16-bit glyph range cannot draw.
void sensitive_mark(float row_height) {
    constexpr float kSize = 16;
    centre_vertically(row_height, kSize);
    gui::center_next(kSize);
    ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy({kSize, kSize});
    // The dummy is recorded as an image carrying kSensitiveMark, so the cell still holds the
    // mark's text even though only shapes are drawn.
    gui::record_last_item("image", kSensitiveMark);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImU32 gold = ImGui::GetColorU32(gui::Colour{202, 138, 4}.vec4());
    // Inside the 16-pixel square, a ring centred at (8, 7) forms the shackle. A filled box from y
    // 7 to y 16 forms the body over its lower half.
    draw->AddCircle({p.x + 8, p.y + 7}, 4.5f, gold, 12, 2);
    draw->AddRectFilled({p.x + 2, p.y + 7}, {p.x + 14, p.y + 16}, gold, 2);
}

// A form's confirming button and its Cancel. The confirm counts only while the form is valid; the
// column clips what stands beside the button, so the reason it is refused follows the pointer.
bool form_buttons(const char* confirm, std::optional<std::string_view> problem, bool& cancelled) {
    // The button is drawn and its click read first, so it shows even while the form is invalid;
    // the && then drops a click on an invalid form.
    bool confirmed = tab_label(confirm, true).show() && !problem;
    if (problem && ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        gui::label(*problem, gui::TextStyle().in(kReasonGrey));
        ImGui::EndTooltip();
    }
    ImGui::SameLine(0, 4);
    // `cancelled` is written every call, whatever the confirming button did.
    cancelled = tab_label("Cancel", false).show();
    return confirmed;
}

void show_add_trigger_form(TriggersEditorApp& app, EditorRequests& requests) {
    bool cancelled = false;
    if (form_buttons("Add", form_problem(app.new_trigger, app.new_replacement), cancelled)) {
        // Every add from this form uses replacement format 0. The request is only queued here and
        // is carried out after the whole table has been drawn.
        requests.adds.push_back({app.new_trigger, app.new_replacement, 0, app.new_is_sensitive});
    }
    // Cancel closes the add form at once rather than through a request.
    if (cancelled) close_add_form(app);
}

void show_edit_trigger_form(TriggersEditorApp& app, const EditorRow& row, EditorRequests& requests) {
    bool cancelled = false;
    if (form_buttons("Save", form_problem(app.edit_trigger, app.edit_replacement), cancelled)) {
        requests.edit_saves.push_back({row.key, app.edit_trigger, app.edit_replacement, app.edit_is_sensitive});
    }
    // Cancel closes the edit form directly, without a request, and leaves the row's stored values
    // untouched.
    if (cancelled) app.editing_row.reset();
}

void show_row_actions(TriggersEditorApp& app, const EditorRow& row, EditorRequests& requests) {
    // Edit acts at once through start_edit, which opens nothing while another form is open. Delete
    // is only queued, by the row's key.
    if (tab_label("Edit", false).show()) start_edit(app, row.key);
    ImGui::SameLine(0, 4);
    if (tab_label("Delete", false).show()) requests.deletions.push_back(row.key);
}

// Every Actions cell is centred by the height of this one button label, whatever buttons the cell
// holds.
float button_height() { return tab_label("Add", true).layout_size().y; }

void show_add_row(TriggersEditorApp& app, float height, EditorRequests& requests) {
    ImGui::TableNextRow(ImGuiTableRowFlags_None, height);
    // The "add" id scope keeps the add row's widget ids apart from the data rows' ids, which are
    // keyed by number.
    ImGui::PushID("add");
    ImGui::TableNextColumn();
    if (app.add_form_open) {
        trigger_field("##Trigger", app.new_trigger, height);
        ImGui::TableNextColumn();
        replacement_field("##Replacement", app.new_replacement, height);
        ImGui::TableNextColumn();
        sensitive_box("##Sensitive", app.new_is_sensitive, height);
        ImGui::TableNextColumn();
        centre_vertically(height, button_height());
        show_add_trigger_form(app, requests);
    } else {
        // With the form closed, a double-click on the empty Trigger or Replacement cell, or a
        // click on Add, opens the form. The Sensitive column is left empty.
        bool open = cell_area("##trigger", kTriggerWidth, height);
        ImGui::TableNextColumn();
        open |= cell_area("##replacement", kReplacementWidth, height);
        ImGui::TableNextColumn();
        ImGui::TableNextColumn();
        centre_vertically(height, button_height());
        open |= tab_label("Add", true).show();
        if (open) open_add_form(app);
    }
    ImGui::PopID();
}

void show_data_row(TriggersEditorApp& app, const EditorRow& row, float height, EditorRequests& requests) {
    ImGui::TableNextRow(ImGuiTableRowFlags_None, height);
    // Widget ids come from the row's key, not its position, so a row keeps the same ids when
    // sorting moves it.
    ImGui::PushID(static_cast<int>(row.key));
    ImGui::TableNextColumn();
    if (app.editing_row == row.key) {
        trigger_field("##Edit trigger", app.edit_trigger, height);
        ImGui::TableNextColumn();
        replacement_field("##Edit replacement", app.edit_replacement, height);
        ImGui::TableNextColumn();
        sensitive_box("##Edit sensitive", app.edit_is_sensitive, height);
        ImGui::TableNextColumn();
        centre_vertically(height, button_height());
        show_edit_trigger_form(app, row, requests);
    } else {
        bool edit = text_cell("##trigger", row.trigger, kTriggerWidth, height);
        ImGui::TableNextColumn();
        edit |= text_cell("##replacement", row.replacement, kReplacementWidth, height);
        // A double-click on either text cell queues an edit opening by key, to be carried out once
        // the table is drawn.
        if (edit) requests.edit_openings.push_back(row.key);
        ImGui::TableNextColumn();
        if (row.is_sensitive) sensitive_mark(height);
        ImGui::TableNextColumn();
        centre_vertically(height, button_height());
        show_row_actions(app, row, requests);
    }
    ImGui::PopID();
}

void show_trigger_rows(TriggersEditorApp& app, const std::vector<float>& heights, EditorRequests& requests) {
    // `heights` must hold rows.size() + 1 entries. It is computed from the same rows in the same
    // frame, after the same sort.
    show_add_row(app, heights[0], requests);
    for (std::size_t i = 0; i < app.rows.size(); ++i) show_data_row(app, app.rows[i], heights[i + 1], requests);
}

void build_triggers_table(TriggersEditorApp& app, const std::vector<float>& heights, EditorRequests& requests) {
    // Zero cell padding makes each fixed column width the whole cell, which the text and field
    // insets are measured from. The pop sits outside the if, so it is matched even when the table
    // is not begun.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {0, 0});
    constexpr ImGuiTableFlags kFlags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX;
    if (ImGui::BeginTable("##triggers", 4, kFlags, {kTableWidth, 0})) {
        const std::pair<const char*, float> columns[] = {
            {"Trigger", kTriggerWidth}, {"Replacement", kReplacementWidth}, {"Sensitive", kSensitiveWidth}, {"Actions", kActionsWidth}};
        for (const auto& [name, width] : columns)
            ImGui::TableSetupColumn(name, ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, width);
        // The header row is drawn by hand: each name is centred on the row's height and inset like
        // the fields.
        ImGui::TableNextRow(ImGuiTableRowFlags_Headers, kHeaderHeight);
        for (const auto& column : columns) {
            ImGui::TableNextColumn();
            centre_vertically(kHeaderHeight, gui::text_size(column.first, kCellText).y);
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + kFieldInset);
            gui::label(column.first, gui::TextStyle().at_size(kCellText).emphasised());
        }
        show_trigger_rows(app, heights, requests);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

void show_save_cancel_bar(gui::Frame& frame, TriggersEditorApp& app) {
    // The spacer pushes the buttons to the right edge. The buttons take 100 + 10 + 100 = 210
    // pixels, so 220 leaves a 10-pixel margin: with 600 available, the spacer is 380 wide. It
    // drops to 0 when the bar is narrower.
    ImGui::Dummy({std::max(0.0f, ImGui::GetContentRegionAvail().x - 220), 1});
    ImGui::SameLine(0, 0);
    bool cancel = cancel_button().show({100, 40});
    ImGui::SameLine(0, 10);
    bool save = primary_button("Save").show({100, 40});
    // Focus is moved to Save once, and only when no gate or reminder is up. The flag keeps later
    // frames from pulling focus back after the user moves it.
    if (!app.save_focus_given && !app.needs_pin_setup && !app.needs_pin_verification && !app.export_reminder_pending) {
        gui::focus_last_item();
        app.save_focus_given = true;
    }
    // The toolkit activates a focused button by Space only; Enter does it here.
    save |= ImGui::IsItemFocused() && frame.key_pressed(gui::Key::Enter);
    // Save wins when both buttons fire in one frame. Its result is not needed here, because the
    // closing or the reminder is left in the app state for later frames.
    if (save) {
        (void)save_editor(app);
    } else if (cancel) {
        cancel_editor(app);
    }
}

void show_editor_panel(gui::Frame& frame, TriggersEditorApp& app) {
    gui::CentralPanel panel;
    gui::heading("Define Triggers", true);
    gui::space(15);
    // The rows are sorted every frame, before the heights and the drawing, so both use the same
    // order and rows added last frame take their sorted place.
    sort_editor_rows(app.rows);
    std::vector<float> heights = row_heights(app);
    // The table area gets all but 80 pixels of the remaining height, room kept for the spacing and
    // the 40-high bar, and never less than 180.
    float area_height = std::max(180.0f, ImGui::GetContentRegionAvail().y - 80);
    EditorRequests requests;
    gui::center_next(kTableWidth + 2);
    ImGui::PushStyleColor(ImGuiCol_Border, kOutline.vec4());
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {1, 1});
    // The child is 2 pixels wider than the table, leaving room for its 1-pixel border on each
    // side.
    ImGui::BeginChild("##table_area", {kTableWidth + 2, area_height}, true);
    build_triggers_table(app, heights, requests);
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    // Requests are carried out only after the table is finished. The loop drew from rows that did
    // not change under its index, so an add or delete never shifts a row mid-draw.
    carry_out_requests(app, std::move(requests));
    gui::space(15);
    show_save_cancel_bar(frame, app);
}

// An inner window fixed at the centre of the native window. Its size is given rather than fitted:
// a fitted window is laid out unseen in its first frame, where a script would read stale places.
bool begin_centred_window(const char* title, ImGuiWindowFlags extra, ImVec2 size) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The 0.5, 0.5 pivot places the window's centre, not its corner, on the viewport's centre,
    // every frame.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    // The title's emoji lies outside the glyph range; the model keeps the full text.
    std::string drawn = gui::drawable_text(title) + "###" + title;
    constexpr ImGuiWindowFlags kFixed =
        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
    return ImGui::Begin(drawn.c_str(), nullptr, kFixed | extra);
}

void centred_label(std::string_view text, std::optional<gui::Colour> colour = std::nullopt) {
    gui::TextStyle style = gui::TextStyle().centre();
    if (colour) style.in(*colour);
    gui::label(text, style);
}

void show_export_reminder(gui::Frame& frame, TriggersEditorApp& app) {
    // Begin's result is ignored and End is always called, which the toolkit requires either way.
    begin_centred_window(kReminderTitle, ImGuiWindowFlags_NoTitleBar, {420, 250});
    gui::heading("Export Your Triggers", true);
    gui::space(10);
    centred_label("Your database contains sensitive triggers.");
    centred_label(
        "Sensitive triggers use account-based encryption and sync to your Orvex account\xE2\x80\x94they're available on "
        "any device where you're signed in and on your web dashboard.");
    gui::space(10);
    centred_label("We recommend exporting a backup for your records.");
    gui::space(15);
    gui::center_next(100);
    bool ok = primary_button("OK").show({100, 40});
    // OK takes the keyboard focus every frame the reminder shows.
    gui::focus_last_item();
    ImGui::End();
    // Enter acknowledges the reminder from anywhere in the window. Both ways act after End.
    if (ok || frame.key_pressed(gui::Key::Enter)) acknowledge_export_reminder(app);
}

// "PIN:"-style label and a masked field, centred; the field takes the keyboard focus when asked.
void pin_field(const char* caption, const char* label, std::string& value, bool take_focus) {
    constexpr float kFieldWidth = 200;
    centred_label(caption);
    gui::center_next(kFieldWidth);
    ImGui::SetNextItemWidth(kFieldWidth);
    // Not while another item is held: a button pressed with the field empty must still get its click.
    if (take_focus && !ImGui::IsAnyItemActive() && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) ImGui::SetKeyboardFocusHere();
    gui::input_text(label, value, true);
}

void gate_buttons(TriggersEditorApp& app, const char* confirm, float confirm_width, bool& confirmed) {
    gui::space(10);
    gui::center_next(100 + 8 + confirm_width);
    if (cancel_button().show({100, 40})) app.close_requested = true;  // none of Save's or Cancel's work
    ImGui::SameLine(0, 8);
    confirmed = primary_button(confirm).show({confirm_width, 40});
}

void show_pin_setup_required(gui::Frame& frame, TriggersEditorApp& app) {
    begin_centred_window(kPinSetupGateTitle, 0, {420, 340});
    gui::heading("Set Up PIN for Sensitive Triggers", true);
    gui::space(10);
    centred_label("Your database contains sensitive triggers but no PIN is configured.");
    centred_label("Please set up a PIN to protect access to this sensitive data.");
    gui::space(10);
    // The first field asks for focus only while both fields are empty, so once typing starts the
    // focus stays where the user puts it, for example on Confirm PIN.
    pin_field("PIN:", "##PIN", app.setup_pin, app.setup_pin.empty() && app.setup_pin_confirm.empty());
    pin_field("Confirm PIN:", "##Confirm PIN", app.setup_pin_confirm, false);
    // Enter is submitted before the error line is drawn, so an error set by this submit shows in
    // the same frame.
    if (frame.key_pressed(gui::Key::Enter)) submit_pin_setup(app, true);
    if (app.setup_pin_error) centred_label(*app.setup_pin_error, kErrorRed);
    bool set = false;
    gate_buttons(app, "Set PIN", 100, set);
    ImGui::End();
    // A click is submitted after End, so any error it sets shows from the next frame.
    if (set) submit_pin_setup(app, false);
}

void show_pin_verification(gui::Frame& frame, TriggersEditorApp& app) {
    begin_centred_window(kPinVerificationGateTitle, 0, {420, 195});
    gui::heading("Enter PIN to Access Sensitive Triggers", true);
    gui::space(10);
    centred_label("Please enter your PIN to access the triggers editor.");
    gui::space(10);
    pin_field("PIN:", "##PIN", app.entered_pin, app.entered_pin.empty());
    // Enter is handled before the error line, as in the setup gate, so its error shows at once.
    if (frame.key_pressed(gui::Key::Enter)) submit_pin_verification(app, true);
    if (app.entered_pin_error) centred_label(*app.entered_pin_error, kErrorRed);
    bool verify = false;
    gate_buttons(app, "Verify PIN", 120, verify);
    ImGui::End();
    if (verify) submit_pin_verification(app, false);
}

}  // namespace

void triggers_editor_update(gui::Frame& frame, TriggersEditorApp& app) {
    // The theme is applied every frame, before anything is drawn.
    gui::apply_style(build_theme_style());
    // A reminder acknowledged elsewhere meanwhile counts as acknowledged here: Save still closes.
    if (app.export_reminder_pending && is_export_reminder_shown()) app.export_reminder_pending = false;
    bool inner_window = app.export_reminder_pending || app.needs_pin_setup || app.needs_pin_verification;
    if (inner_window) {
        // The panel lives only within these braces, so it draws just the window's fill and holds
        // none of the inner window's content.
        gui::CentralPanel background;  // the window's fill behind the inner window
    }
    // The reminder comes first. Once it has been acknowledged and close_after_reminder is set, the
    // window closes without drawing the panel again. The setup gate is checked before the
    // verification gate.
    if (app.export_reminder_pending) {
        show_export_reminder(frame, app);
    } else if (app.close_after_reminder) {
        app.close_requested = true;
    } else if (app.needs_pin_setup) {
        show_pin_setup_required(frame, app);
    } else if (app.needs_pin_verification) {
        show_pin_verification(frame, app);
    } else {
        show_editor_panel(frame, app);
    }
    // Closing is done after all drawing, so a request made anywhere in the frame takes effect at
    // its end: a gate's Cancel, Save, or the reminder's close.
    if (app.close_requested) frame.close();
}

}  // namespace qm
