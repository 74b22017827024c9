#pragma once
// The desktop's own sans-serif faces, found through fontconfig, for machines that lack the
// theme's first-choice fonts.

#include <filesystem>
#include <optional>

namespace qm::gui {

struct DesktopFace {
    std::filesystem::path file;
    int index = 0;  // the face within a collection file
};

struct DesktopSans {
    std::optional<DesktopFace> regular;
    std::optional<DesktopFace> semibold;  // semi-bold or the nearest heavier weight; none when only regular exists
};

// TrueType-outline faces of the desktop's "sans-serif", upright. Fontconfig's own
// configuration (FONTCONFIG_FILE included) decides which family that is.
[[nodiscard]] DesktopSans find_desktop_sans();

}  // namespace qm::gui
