/*
 * Builds the Import Triggers window over a shared, lock-guarded ImportDialogState.
 * make_import_dialog_state fills in the two counts, and run_import_dialog wraps the state in an
 * ImportDialogApp that each frame reaches through import_dialog_update. Each frame takes the lock,
 * resizes the window when the mode changed, draws the form and closes the window once the outcome
 * leaves Pending. The radio buttons write mode and duplicate handling straight into the state.
 * Import copies both into the outcome alongside Confirmed, while Cancel sets only the kind.
 */
#include "import_dialog.h"

#include <fmt/format.h>

#include "gui/placement.h"
#include "gui/widgets.h"
#include "theme_detection.h"
#include "ui_theme.h"
#include "window_registry.h"

namespace qm {

std::string_view import_mode_name(ImportMode mode) {
    return mode == ImportMode::Merge ? "Merge" : "ClearAndImport";
}

std::string_view duplicate_handling_name(DuplicateHandling handling) {
    return handling == DuplicateHandling::Skip ? "Skip" : "Replace";
}

SharedImportDialogState make_import_dialog_state(std::size_t file_count, std::size_t existing_count) {
    auto state = std::make_shared<Guarded<ImportDialogState>>();
    // If the lock cannot be taken, the counts stay at zero and the state is still returned.
    auto held = state->lock();
    if (held) {
        (*held)->file_count = file_count;
        (*held)->existing_count = existing_count;
    }
    return state;
}

std::optional<gui::WindowSize> ImportDialogApp::size_for_mode(ImportMode mode) {
    // Returning nothing while the mode is unchanged keeps a height the user dragged from being
    // reset every frame. last_mode starts as ClearAndImport, matching the window's initial size,
    // so the first frame in that mode asks for no resize.
    if (mode == last_mode) return std::nullopt;
    last_mode = mode;
    // Switching to Merge asks for 450x460; switching back asks for 450x350.
    return mode == ImportMode::Merge ? kImportMergeSize : kImportClearSize;
}

ImportDialogApp create_import_dialog_app(SharedImportDialogState state) {
    // The starting last_mode matches the kImportClearSize that import_dialog_options opens the
    // window with.
    return ImportDialogApp{std::move(state), ImportMode::ClearAndImport};
}

namespace {

template <typename T>
void radio(std::string_view label, T& field, T value) {
    // The field changes only on a click; clicking the option already selected writes the same
    // value again.
    if (gui::radio_button(label, field == value)) field = value;
}

void show_duplicate_choice(ImportDialogState& state) {
    gui::separator();
    gui::space(10);
    gui::heading("Handle Duplicates");
    gui::label("If a trigger already exists, choose how to handle it:");
    gui::space(5);
    radio("Skip (keep existing trigger)", state.duplicate_handling, DuplicateHandling::Skip);
    gui::space(5);
    radio("Replace (use imported trigger)", state.duplicate_handling, DuplicateHandling::Replace);
    gui::space(10);
}

void show_import_buttons(ImportDialogState& state) {
    if (primary_button("Import").show({120, 40})) {
        // Mode and handling are copied at the click; under ClearAndImport the handling is carried
        // along even though its choice is not shown.
        state.outcome = {ImportOutcome::Kind::Confirmed, state.mode, state.duplicate_handling};
    }
    ImGui::SameLine(0, 8);
    // Only the kind changes, so the outcome's mode and handling stay as they were.
    if (cancel_button().show({100, 40})) state.outcome.kind = ImportOutcome::Kind::Cancelled;
}

}  // namespace

void show_import_form(ImportDialogState& state) {
    gui::space(10);
    gui::heading("Import Triggers");
    gui::separator();
    gui::space(10);
    gui::label(fmt::format("Triggers to import: {}", state.file_count));
    gui::label(fmt::format("Existing triggers: {}", state.existing_count));
    gui::space(10);
    gui::separator();
    gui::space(10);
    gui::heading("Import Mode");
    radio(fmt::format("Clear all existing triggers and import {} new trigger(s)", state.file_count), state.mode,
          ImportMode::ClearAndImport);
    gui::space(5);
    radio(fmt::format("Import into existing triggers ({} existing + {} new)", state.existing_count, state.file_count),
          state.mode, ImportMode::Merge);
    gui::space(10);
    // The duplicate choice is drawn only when merging, which is why Merge asks for the taller
    // window.
    if (state.mode == ImportMode::Merge) show_duplicate_choice(state);
    gui::separator();
    gui::space(10);
    show_import_buttons(state);
}

void import_dialog_update(gui::Frame& frame, ImportDialogApp& app) {
    auto held = app.state->lock();
    if (!held) {  // a holder failed: nothing sound to show, and the import sees no choice
        frame.close();
        return;
    }
    ImportDialogState& state = **held;
    if (auto size = app.size_for_mode(state.mode)) frame.set_inner_size(*size);
    {
        gui::CentralPanel panel;
        show_import_form(state);
    }
    // The outcome is checked after drawing, so the click that sets it closes the window in the
    // same frame; the lock is released when held leaves scope.
    if (state.outcome.kind != ImportOutcome::Kind::Pending) frame.close();
}

gui::WindowOptions import_dialog_options() {
    gui::WindowOptions options;
    options.title = "Import Triggers";
    options.kind = std::string(window_kind_name(WindowKind::ImportDialog));
    options.inner_size = kImportClearSize;
    options.min_size = kImportClearSize;
    options.max_size = kImportMaxSize;
    options.resizable = true;
    options.always_on_top = true;
    // Centred by the clear-mode size, the size the window opens at.
    options.position = gui::centred_on_screen(kImportClearSize, gui::primary_screen_size());
    options.icon = load_window_icon();
    options.on_create = [](gui::Context& context) {
        install_fonts(context);
        gui::apply_style(build_theme_style());
    };
    return options;
}

Result<void> run_import_dialog(SharedImportDialogState state) {
    // Shared so that every call of the per-frame callback works on one app and its last_mode.
    auto app = std::make_shared<ImportDialogApp>(create_import_dialog_app(std::move(state)));
    return gui::run_window(import_dialog_options(), [app](gui::Frame& frame) { import_dialog_update(frame, *app); });
}

}  // namespace qm
