#pragma once
// The program's own export file: writing it and importing one.

namespace qm {

void run_export_triggers();   // the "Export Triggers..." command, on the main thread
void run_import_triggers();   // the "Import Triggers..." command, on the main thread

}  // namespace qm
