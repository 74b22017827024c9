/*
 * Checks is_dark_mode and the window icon against the simulated desktop's registry and loaded
 * libraries. When the uxtheme export is available, its answer decides. Without it, only a DWORD
 * AppsUseLightTheme that is not zero means light, and every other registry state reads as dark.
 */
#include <gtest/gtest.h>

#include "platform/sim/desktop.h"
#include "theme_detection.h"

namespace qm {
namespace {

using platform::RegistryRoot;
using platform::RegistryValueType;
constexpr const char* kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

platform::sim::SimDesktop& sim() { return platform::sim::desktop(); }

TEST(ThemeDetection, ExportAnswerWinsOverTheRegistry) {
    sim().registry().put_dword(RegistryRoot::CurrentUser, kKey, "AppsUseLightTheme", 1);
    // The export says dark while the registry says light, and the export wins. Adding the library
    // again replaces the earlier one, so the export then answers light.
    sim().process().add_library("uxtheme.dll", {{"ShouldAppsUseDarkMode", [] { return 1; }}});
    EXPECT_TRUE(is_dark_mode());
    sim().process().add_library("uxtheme.dll", {{"ShouldAppsUseDarkMode", [] { return 0; }}});
    EXPECT_FALSE(is_dark_mode());
}

TEST(ThemeDetection, RegistryDecidesWithoutTheExport) {
    struct Case {
        const char* name;
        std::function<void()> setup;
        bool dark;
    };
    auto& reg = sim().registry();
    std::vector<Case> cases = {
        {"light dword", [&] { reg.put_dword(RegistryRoot::CurrentUser, kKey, "AppsUseLightTheme", 1); }, false},
        {"other dword", [&] { reg.put_dword(RegistryRoot::CurrentUser, kKey, "AppsUseLightTheme", 7); }, false},
        {"zero dword", [&] { reg.put_dword(RegistryRoot::CurrentUser, kKey, "AppsUseLightTheme", 0); }, true},
        {"string value", [&] { reg.put_string(RegistryRoot::CurrentUser, kKey, "AppsUseLightTheme", "1"); }, true},
        {"missing value", [&] { reg.remove_value(RegistryRoot::CurrentUser, kKey, "AppsUseLightTheme"); }, true},
        {"missing key", [&] { reg.remove_key(RegistryRoot::CurrentUser, kKey); }, true},
    };
    // First without the library, then with a library that lacks the export.
    sim().process().fail_library("uxtheme.dll", 126);
    for (bool with_library : {false, true}) {
        // The second pass loads a library with no exports, which must fall back exactly like a
        // failed load.
        if (with_library) sim().process().add_library("uxtheme.dll", {});
        // The cases run in order against one registry, so each case's setup changes the state left
        // by the one before it.
        for (const auto& c : cases) {
            c.setup();
            EXPECT_EQ(is_dark_mode(), c.dark) << c.name << (with_library ? " (library)" : "");
        }
    }
    // An access-denied load is reported through load_uxtheme's error. is_dark_mode still falls
    // back to the registry, which here says light.
    sim().process().fail_library("uxtheme.dll", platform::kStatusAccessDenied);
    EXPECT_EQ(load_uxtheme().error, platform::kStatusAccessDenied);
    reg.put_dword(RegistryRoot::CurrentUser, kKey, "AppsUseLightTheme", 1);
    EXPECT_FALSE(is_dark_mode());
}

TEST(ThemeDetection, WindowIconIsTheLargestImage) {
    auto icon = load_window_icon();
    ASSERT_TRUE(icon.has_value());
    // Among the embedded images, the 256 by 256 one is chosen.
    EXPECT_EQ(icon->width, 256u);
    EXPECT_EQ(icon->height, 256u);
}

}  // namespace
}  // namespace qm
