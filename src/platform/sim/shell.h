#pragma once
// The simulated shell services.

#include <mutex>

#include "platform/shell.h"

namespace qm::platform::sim {

class SimShell final : public Shell {
public:
    // RoamingAppData: $APPDATA when set, else $XDG_CONFIG_HOME, else ~/.config.
    std::optional<std::filesystem::path> roaming_app_data() override;
    // LocalAppData: $LOCALAPPDATA when set, else $XDG_DATA_HOME, else ~/.local/share.
    std::optional<std::filesystem::path> local_app_data() override;
    // $TEMP or $TMP when set, else a private per-user folder (mode 0700).
    std::optional<std::filesystem::path> temp_folder() override;

    // Scripting: the known folders cannot be determined.
    void set_known_folders_fail(bool fail);

private:
    std::mutex mutex_;
    bool known_folders_fail_ = false;
};

}  // namespace qm::platform::sim
