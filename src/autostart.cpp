#include "autostart.h"

#include <system_error>

#include "platform/platform.h"
#include "support/utf.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// The executable made absolute and canonical when possible, and the folder to start it in.
std::pair<fs::path, fs::path> shortcut_target(const fs::path& executable) {
    std::error_code ec;
    fs::path target = fs::canonical(executable, ec);
    if (ec) target = executable;
    fs::path directory = target.parent_path();
    if (directory.empty()) directory = target;
    return {target, directory};
}

Result<void> ensure_folder(const fs::path& folder) {
    std::error_code ec;
    if (fs::exists(folder, ec)) return ok_result();
    fs::create_directories(folder, ec);
    if (ec) return make_error("Failed to create startup folder: {}", ec.message());
    return ok_result();
}

}  // namespace

Result<fs::path> startup_folder() {
    auto appdata = platform::process().get_env("APPDATA");
    // An empty value would put the folder under the working directory.
    if (!appdata || appdata->empty() || !is_valid_utf8(*appdata))
        return Error("Failed to get APPDATA environment variable");
    return fs::path(*appdata) / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup";
}

bool is_startup_enabled() {
    auto folder = startup_folder();
    if (!folder) return false;
    std::error_code ec;
    return fs::exists(*folder / kStartupShortcutName, ec);
}

Result<void> create_startup_shortcut() {
    auto folder = startup_folder();
    if (!folder) return folder.error();
    fs::path link = *folder / kStartupShortcutName;
    auto executable = platform::process().executable_path();
    if (!executable) return executable.error().wrap("Failed to get current executable path");
    if (auto made = ensure_folder(*folder); !made) return made;
    auto [target, directory] = shortcut_target(*executable);
    if (auto written = platform::shell().write_shortcut(link, target, directory); !written) return written;
    std::error_code ec;
    if (!fs::exists(link, ec))
        return make_error("Shortcut creation appeared successful but file does not exist at: {}", link.string());
    return ok_result();
}

Result<void> remove_startup_shortcut() {
    auto folder = startup_folder();
    if (!folder) return folder.error();
    fs::path link = *folder / kStartupShortcutName;
    std::error_code ec;
    if (!fs::exists(link, ec)) return ok_result();
    fs::remove(link, ec);
    if (ec) return make_error("Failed to remove startup shortcut: {}", ec.message());
    return ok_result();
}

}  // namespace qm
