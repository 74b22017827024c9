#pragma once
// What the updater's own files share: its standard-error lines and its settings.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "database.h"

namespace qm::updater {

inline constexpr std::string_view kLastCheckKey = "last_update_check_timestamp";
inline constexpr std::string_view kNextCheckHoursKey = "next_update_check_hours";
inline constexpr std::string_view kAvailableUpdateKey = "available_update_info";
inline constexpr std::string_view kSkippedVersionsKey = "skipped_update_versions";

// The updater writes its lines to standard error whether or not debug logging is on.
template <typename... Args>
void print_line(fmt::format_string<Args...> format, Args&&... args) {
    fmt::print(stderr, "{}\n", fmt::format(format, std::forward<Args>(args)...));
}

// The stored list of skipped versions; empty when absent or unreadable.
[[nodiscard]] std::string read_skipped_versions(Connection& conn);
// The comma-separated list holds the version, each piece trimmed of white space, compared exactly.
[[nodiscard]] bool skipped_list_holds(std::string_view list, std::string_view version);

}  // namespace qm::updater
