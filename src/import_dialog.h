#pragma once
// The "Import Triggers" window: shows the two counts and records the user's choice of how to import
// in a state the tray's import command reads once the window has closed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "gui/window.h"
#include "support/guarded.h"
#include "support/result.h"

namespace qm {

enum class ImportMode : std::uint8_t { ClearAndImport = 0, Merge = 1 };
enum class DuplicateHandling : std::uint8_t { Skip = 0, Replace = 1 };

// "ClearAndImport", "Merge"; "Skip", "Replace" (as the import logs them).
[[nodiscard]] std::string_view import_mode_name(ImportMode mode);
[[nodiscard]] std::string_view duplicate_handling_name(DuplicateHandling handling);

struct ImportOutcome {
    enum class Kind : std::uint8_t { Pending, Cancelled, Confirmed };
    Kind kind = Kind::Pending;
    ImportMode mode = ImportMode::ClearAndImport;                  // Confirmed only
    DuplicateHandling duplicate_handling = DuplicateHandling::Replace;  // Confirmed only
    bool operator==(const ImportOutcome&) const = default;
};

struct ImportDialogState {
    std::size_t file_count = 0;
    std::size_t existing_count = 0;
    ImportOutcome outcome;
    ImportMode mode = ImportMode::ClearAndImport;
    DuplicateHandling duplicate_handling = DuplicateHandling::Replace;
};

// Held by the import command and by the window's app.
using SharedImportDialogState = std::shared_ptr<Guarded<ImportDialogState>>;
[[nodiscard]] SharedImportDialogState make_import_dialog_state(std::size_t file_count, std::size_t existing_count);

inline constexpr gui::WindowSize kImportClearSize{450, 350};
inline constexpr gui::WindowSize kImportMergeSize{450, 460};
inline constexpr gui::WindowSize kImportMaxSize{450, 500};

struct ImportDialogApp {
    SharedImportDialogState state;
    ImportMode last_mode = ImportMode::ClearAndImport;

    // The inner size to ask for when the mode has changed since the last call; a height the user
    // dragged to stays until the next change.
    [[nodiscard]] std::optional<gui::WindowSize> size_for_mode(ImportMode mode);
};

[[nodiscard]] ImportDialogApp create_import_dialog_app(SharedImportDialogState state);
// One frame: resizes on a change of mode, draws the form and closes once a choice is made.
void import_dialog_update(gui::Frame& frame, ImportDialogApp& app);
// The form itself; the state's lock is held by the caller.
void show_import_form(ImportDialogState& state);
[[nodiscard]] gui::WindowOptions import_dialog_options();
// Runs the window until it closes; the choice is left in the state.
[[nodiscard]] Result<void> run_import_dialog(SharedImportDialogState state);

}  // namespace qm
