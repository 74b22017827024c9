#pragma once
// The debug log: diagnostic lines, produced only with --debug, masked and written to standard
// error and appended to debug.log in the configuration folder.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace qm {

namespace detail {
inline std::atomic<bool> debug_logging_flag{false};
}  // namespace detail

// Off at start; --debug turns it on and nothing turns it off.
inline bool debug_logging() { return detail::debug_logging_flag.load(std::memory_order_relaxed); }
void enable_debug_logging();

// Records the start instant (the first step of main); later calls change nothing.
void mark_process_start();
// Seconds since the start instant.
[[nodiscard]] double process_start();
// "[+12.345s]"
[[nodiscard]] std::string elapsed_prefix();

// Hides e-mail addresses, user ids, long identifiers, tokens and API keys.
[[nodiscard]] std::string mask_sensitive(std::string_view message);
// debug.log in the configuration folder; none when the folder cannot be determined.
[[nodiscard]] std::optional<std::filesystem::path> debug_log_path();

// With debug logging on: masks the message and appends it to debug.log. Never reports a failure.
void write_log_line(std::string_view message);
// With debug logging on: writes the masked message after the elapsed prefix to standard error and
// appends it to debug.log.
void write_diagnostic_line(std::string_view message);

// A diagnostic line; without debug logging the message is not even formatted.
template <typename... Args>
void log_diagnostic(fmt::format_string<Args...> format, Args&&... args) {
    if (!debug_logging()) return;
    write_diagnostic_line(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace qm
