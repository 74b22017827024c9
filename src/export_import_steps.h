#pragma once
// The import command with its window run another way, for tests (export_import.h is the entry point).

#include <functional>

#include "import_dialog.h"
#include "support/result.h"

namespace qm {

// The import with another way of running its window (tests close it without a choice).
using ImportWindowRunner = std::function<Result<void>(SharedImportDialogState)>;
void run_import_triggers_with(const ImportWindowRunner& run_window);

}  // namespace qm
