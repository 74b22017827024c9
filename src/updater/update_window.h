#pragma once
// The update window: shows a check's outcome, downloads and starts an installer, returns the choice.

#include "updater/update_records.h"

namespace qm::updater {

enum class UpdateDialogChoice { Update, RemindLater, SkipVersion, Dismissed, ExitApp };

// Opens the window on the calling thread and blocks until it closes; Dismissed when closed
// without a decision. Update after its own download means the installer has been started.
[[nodiscard]] UpdateDialogChoice run_update_dialog(const UpdateCheckResult& result);

}  // namespace qm::updater
