#pragma once
// Shell services: known folders (the registry is in registry.h). More services join this area later:
// named mutex, process list, Startup shortcut, open a URL or folder, launch or run a process.

#include <filesystem>
#include <optional>

namespace qm::platform {

class Shell {
public:
    virtual ~Shell() = default;
    // The per-user roaming application-data folder (RoamingAppData); none when it cannot be found.
    virtual std::optional<std::filesystem::path> roaming_app_data() = 0;
    // The per-user local application-data folder (LocalAppData).
    virtual std::optional<std::filesystem::path> local_app_data() = 0;
    // The temporary folder for hand-off files and downloads.
    virtual std::optional<std::filesystem::path> temp_folder() = 0;
};

}  // namespace qm::platform
