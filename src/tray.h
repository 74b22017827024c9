#pragma once
// The tray icon and its menu. For now: asking the main loop for a new menu.

namespace qm {

// Sets menu_rebuild_needed to "true"; the main loop rebuilds the menu at its next settings
// snapshot. Safe from any thread; a failed lock or write is ignored.
void request_menu_rebuild();

}  // namespace qm
