#pragma once
// Whether apps use the dark theme, and the icon every window carries.

#include <optional>

#include "app_icon.h"
#include "platform/process.h"
#include "platform/types.h"

namespace qm {

// LoadLibraryW("uxtheme.dll") on every call; the module stays loaded.
struct UxthemeModule {
    platform::LibraryHandle handle = 0;
    platform::Status error = platform::kStatusSuccess;  // set when loading failed
    [[nodiscard]] bool ok() const { return error == platform::kStatusSuccess; }
};
[[nodiscard]] UxthemeModule load_uxtheme();

// The system's ShouldAppsUseDarkMode when present, else AppsUseLightTheme; dark when unknown.
[[nodiscard]] bool is_dark_mode();

// The embedded icon's largest image at full size; none (with a warning) when it cannot be decoded.
[[nodiscard]] std::optional<RgbaImage> load_window_icon();

}  // namespace qm
