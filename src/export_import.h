#pragma once
// The tray's "Export Triggers..." and "Import Triggers..." commands.
namespace qm {
void run_export_triggers();   // the "Export Triggers..." command, on the main thread
void run_import_triggers();   // the "Import Triggers..." command, on the main thread
}  // namespace qm
