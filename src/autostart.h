#pragma once
// The autostart shortcut Quillmate.lnk in the user's Startup folder: its presence alone is the
// "start with Windows" setting.

#include <filesystem>

#include "support/result.h"

namespace qm {

inline constexpr const char* kStartupShortcutName = "Quillmate.lnk";

// $APPDATA\Microsoft\Windows\Start Menu\Programs\Startup.
[[nodiscard]] Result<std::filesystem::path> startup_folder();
// Whether the shortcut exists; false when the folder cannot be determined.
[[nodiscard]] bool is_startup_enabled();
// Writes (or overwrites) the shortcut to the running executable, started in its folder.
[[nodiscard]] Result<void> create_startup_shortcut();
// Deletes the shortcut; a missing one is success.
[[nodiscard]] Result<void> remove_startup_shortcut();

}  // namespace qm
