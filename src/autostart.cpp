/*
 * Keeps the start-at-login setting as one shortcut file in the user's Startup folder under
 * APPDATA, so the setting is on exactly when that file exists. Creating it resolves the folder and
 * the running executable, makes the folder when missing, has the platform shell write the link to
 * the executable with its parent as start folder, then checks that the file is really there.
 * Removing deletes the file and treats an absent one as done.
 */
#include "autostart.h"

#include <system_error>

#include "platform/platform.h"
#include "support/utf.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The executable's path may be a Windows one, so both separators count; a drive's root keeps its
// separator ("C:\\").
fs::path parent_folder(const fs::path& target) {
    // Cuts at the last separator and drops any run of separators before it. For example,
    // "C:\\apps\\q.exe" gives "C:\\apps", "C:\\q.exe" gives "C:\\", "/q.exe" gives "/" and "a//b"
    // gives "a". A name with no separator gives an empty path.
    const std::string& text = target.native();
    std::size_t last = text.find_last_of("/\\");
    if (last == std::string::npos) return {};
    std::size_t end = last;
    while (end > 0 && is_separator(text[end - 1])) --end;
    if (end == 0 || text[end - 1] == ':') return text.substr(0, end + 1);
    return text.substr(0, end);
}

// The executable made absolute and canonical when possible, and the folder to start it in.
std::pair<fs::path, fs::path> shortcut_target(const fs::path& executable) {
    std::error_code ec;
    fs::path target = fs::canonical(executable, ec);
    if (ec) target = executable;
    fs::path directory = parent_folder(target);
    // A bare file name has no parent, so the target itself becomes the start folder.
    if (directory.empty()) directory = target;
    return {target, directory};
}

Result<void> ensure_folder(const fs::path& folder) {
    std::error_code ec;
    // An error from the existence check counts as absent, so the folder creation is tried anyway.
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
    // An error from the check counts as disabled.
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
    // The shell call can succeed without leaving a file, so the link's presence is checked
    // afterwards.
    if (!fs::exists(link, ec))
        return make_error("Shortcut creation appeared successful but file does not exist at: {}", link.string());
    return ok_result();
}

Result<void> remove_startup_shortcut() {
    auto folder = startup_folder();
    if (!folder) return folder.error();
    fs::path link = *folder / kStartupShortcutName;
    std::error_code ec;
    // A link whose existence cannot be checked also counts as already removed.
    if (!fs::exists(link, ec)) return ok_result();
    fs::remove(link, ec);
    if (ec) return make_error("Failed to remove startup shortcut: {}", ec.message());
    return ok_result();
}

}  // namespace qm
