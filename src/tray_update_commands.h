#pragma once
// The tray's update commands: the offered release's item and "Check for Updates".

#include "tray.h"

namespace qm {

// "Update Available (v…)": the update window for the release the last check stored; no new check.
void run_update_item(TrayMenuItems& items);
// "Check for Updates": a check off the main thread (typing goes on), then the window or a toast.
void run_check_for_updates(TrayMenuItems& items);

}  // namespace qm
