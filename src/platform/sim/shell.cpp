#include "platform/sim/shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"

namespace qm::platform::sim {

namespace {
std::optional<std::filesystem::path> env_path(const char* name) {
    auto value = process().get_env(name);
    if (!value || value->empty()) return std::nullopt;
    return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> home_relative(const char* relative) {
    auto home = env_path("HOME");
    if (!home) return std::nullopt;
    return *home / relative;
}
}  // namespace

std::optional<std::filesystem::path> SimShell::roaming_app_data() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (known_folders_fail_) return std::nullopt;
    }
    if (auto p = env_path("APPDATA")) return p;
    if (auto p = env_path("XDG_CONFIG_HOME")) return p;
    return home_relative(".config");
}

std::optional<std::filesystem::path> SimShell::local_app_data() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (known_folders_fail_) return std::nullopt;
    }
    if (auto p = env_path("LOCALAPPDATA")) return p;
    if (auto p = env_path("XDG_DATA_HOME")) return p;
    return home_relative(".local/share");
}

std::optional<std::filesystem::path> SimShell::temp_folder() {
    if (auto p = env_path("TEMP")) return p;
    if (auto p = env_path("TMP")) return p;
    std::filesystem::path dir;
    if (auto runtime = env_path("XDG_RUNTIME_DIR")) dir = *runtime / "quillmate";
    else dir = std::filesystem::path("/tmp") / ("quillmate-" + std::to_string(::getuid()));
    ::mkdir(dir.c_str(), 0700);
    struct stat st {};
    // Refuse a folder that another user owns or that others can reach.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
        return std::nullopt;
    return dir;
}

void SimShell::set_known_folders_fail(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    known_folders_fail_ = fail;
}

}  // namespace qm::platform::sim
