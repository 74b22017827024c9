/*
 * Answers whether apps should look dark and loads the window icon. is_dark_mode first asks uxtheme
 * for its ShouldAppsUseDarkMode export, then falls back to the AppsUseLightTheme value under the
 * current user's Personalize key. Any failure on either path leans toward dark. load_window_icon
 * turns a decode failure into a printed warning and an empty result.
 */
#include "theme_detection.h"

#include <cstdio>

#include <fmt/format.h>

#include "platform/platform.h"

namespace qm {

namespace {
constexpr const char* kPersonalizeKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// AppsUseLightTheme: 0 means dark; a missing, unreadable or mistyped value counts as dark.
bool dark_from_registry() {
    auto& registry = platform::registry();
    platform::RegistryKey key = 0;
    if (registry.open_key(platform::RegistryRoot::CurrentUser, kPersonalizeKey, key) != platform::kStatusSuccess)
        return true;
    platform::RegistryValueType type{};
    std::vector<std::uint8_t> data;
    platform::Status status = registry.query_value(key, "AppsUseLightTheme", 4, type, data);
    (void)registry.close_key(key);
    if (status != platform::kStatusSuccess || type != platform::RegistryValueType::Dword || data.size() != 4)
        return true;
    // Read as a little-endian DWORD: bytes 01 00 00 00 give 1, which means light.
    std::uint32_t value = data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
    return value == 0;
}
}  // namespace

UxthemeModule load_uxtheme() {
    UxthemeModule module;
    module.error = platform::process().load_library("uxtheme.dll", module.handle);
    return module;
}

bool is_dark_mode() {
    UxthemeModule uxtheme = load_uxtheme();
    if (uxtheme.ok()) {
        if (auto answer = platform::process().call_int_export(uxtheme.handle, "ShouldAppsUseDarkMode"))
            return *answer != 0;
    }
    return dark_from_registry();
}

std::optional<RgbaImage> load_window_icon() {
    auto image = decode_ico(app_icon_ico());
    if (!image) {
        fmt::print(stderr, "Warning: Failed to load window icon: {}\n", image.error().full());
        return std::nullopt;
    }
    return std::move(image).value();
}

}  // namespace qm
