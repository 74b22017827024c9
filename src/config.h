#pragma once
// The configuration record, the per-user folders and the one-time migration of config.json.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace qm {

inline constexpr std::uint32_t kConfigVersion = 2;
inline constexpr const char* kSensitivePlaceholder = "***SENSITIVE***";

struct Mapping {
    std::string trigger;
    std::string replacement;
    bool is_sensitive = false;
};

struct Config {
    std::uint32_t version = kConfigVersion;
    std::vector<Mapping> mappings;
    bool enabled = true;
    bool show_popup = true;
};

struct ProjectDirs {
    std::filesystem::path config_dir;  // RoamingAppData/Orvex/Quillmate/config
};

// None when the known folders cannot be determined.
[[nodiscard]] std::optional<ProjectDirs> project_dirs();
// The configuration folder, created when missing ("Failed to determine project directories",
// "Failed to create config directory").
[[nodiscard]] Result<std::filesystem::path> ensure_config_dir();
// config.json in the configuration folder, which is created when missing.
[[nodiscard]] Result<std::filesystem::path> config_json_path();

[[nodiscard]] Config default_config();
// Migrates config.json into the store when present, else reads the store (leaving a dated copy).
// Takes the database lock itself.
[[nodiscard]] Result<Config> load_or_migrate_config();
// Writes enabled, show_popup and version; takes the database lock itself.
[[nodiscard]] Result<void> save_config_settings(const Config& config);

// The JSON form of Config (keys in record order; a repeated key is refused).
[[nodiscard]] Result<Config> parse_legacy_config(std::string_view json);
[[nodiscard]] std::string config_to_json(const Config& config);
// A whole file as UTF-8 text; the error is the read's own text.
[[nodiscard]] Result<std::string> read_text_file(const std::filesystem::path& path);

struct ConfigBackup {
    std::filesystem::path path;
    std::filesystem::file_time_type last_write;
};
// The "config.backup.*.db" entries of a folder, in listing order.
[[nodiscard]] std::vector<ConfigBackup> find_config_backups(const std::filesystem::path& folder);

}  // namespace qm
