// The Updater record and the settings that pace and filter the checks.
#include "updater/updater.h"

#include <algorithm>
#include <charconv>

#include "database.h"
#include "hardware_id.h"
#include "support/build_settings.h"
#include "support/clock.h"
#include "updater/client_internal.h"

namespace qm::updater {

namespace {

// Used when the stored hours setting is absent or not a valid number.
constexpr std::uint32_t kDefaultIntervalHours = 24;

// An all-blank text gives an empty view. " 1.2 " gives "1.2".
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kBlank = " \t\n\r\f\v";
    auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// An unsigned decimal integer, a leading "+" allowed, the whole text used.
template <typename T>
std::optional<T> unsigned_number(std::string_view text) {
    // One leading '+' is stripped; a second sign is refused. "+12" gives 12, while "++1", "12h"
    // and out-of-range values give nullopt, the last through from_chars' error code.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> read_setting(Connection& conn, std::string_view key) {
    auto value = get_setting(conn, key);
    if (!value) return std::nullopt;
    return *value;
}

}  // namespace

// Two clients share one user agent but use different timeouts, one for the API and one for
// downloads. If either fails to build, a Network error is returned.
UpdateResult<Updater> create_updater() {
    const BuildSettings& settings = build_settings();
    const std::string agent = fmt::format("Quillmate/{} Updater", app_version());
    auto api = http::Client::create({agent, settings.update_api_timeout});
    if (!api) return UpdateError::make(UpdateError::Kind::Network, "Failed to create HTTP client: " + api.error().message());
    auto download = http::Client::create({agent, settings.download_timeout});
    if (!download)
        return UpdateError::make(UpdateError::Kind::Network, "Failed to create HTTP client: " + download.error().message());
    return Updater{"quillmate", "windows", std::string(app_version()), "stable", std::move(*api), std::move(*download)};
}

Sleeper real_sleeper() {
    return [](std::chrono::milliseconds wait) { clock().sleep_for(wait); };
}

// An absent setting reads as an empty list.
std::string read_skipped_versions(Connection& conn) { return read_setting(conn, kSkippedVersionsKey).value_or(""); }

// Splits the list at commas and compares each trimmed piece exactly. With "1.0, 1.2" and "1.2",
// the second piece " 1.2" matches after trimming. When no comma remains, substr clamps the count,
// so the last piece runs to the end.
bool skipped_list_holds(std::string_view list, std::string_view version) {
    std::size_t start = 0;
    while (true) {
        std::size_t comma = list.find(',', start);
        if (trimmed(list.substr(start, comma - start)) == version) return true;
        if (comma == std::string_view::npos) return false;
        start = comma + 1;
    }
}

bool is_update_check_due() {
    Database db = database_handle();
    auto lock = db.lock();
    if (!lock) {
        print_line("[WARN] [UPDATER] Failed to lock database: {}", lock.error().message());
        // When the database cannot be locked, the check counts as due.
        return true;
    }
    auto stamp = read_setting(lock->conn(), kLastCheckKey);
    std::uint32_t interval = kDefaultIntervalHours;
    if (auto hours = read_setting(lock->conn(), kNextCheckHoursKey)) {
        if (auto parsed = unsigned_number<std::uint32_t>(*hours)) interval = *parsed;
    }
    // An interval of 0 would ask the service on every pass of the loop.
    interval = std::max<std::uint32_t>(interval, 1);
    // A missing or unparseable stamp also counts as due.
    if (!stamp) return true;
    auto last = unsigned_number<std::uint64_t>(*stamp);
    if (!last) return true;
    const std::int64_t now_signed = unix_now();
    const std::uint64_t now = now_signed > 0 ? static_cast<std::uint64_t>(now_signed) : 0;
    // A clock earlier than the stamp gives 0 elapsed hours, so the check is not due. For example,
    // 90000 s since the last check is 25 hours, which is due against 24.
    const std::uint64_t elapsed_hours = now > *last ? (now - *last) / 3600 : 0;
    return elapsed_hours >= interval;
}

void skip_update_version(const std::string& version) {
    Database db = database_handle();
    auto lock = db.lock();
    if (!lock) {
        print_line("[WARN] [UPDATER] Failed to lock database: {}", lock.error().message());
        return;
    }
    std::string list = read_skipped_versions(lock->conn());
    // An already listed version is not appended again; a comma is added only between entries.
    if (skipped_list_holds(list, version)) return;
    if (!list.empty()) list += ',';
    list += version;
    if (auto saved = set_setting(lock->conn(), kSkippedVersionsKey, list); !saved)
        print_line("[WARN] [UPDATER] Failed to save skipped version: {}", saved.error().message());
}

}  // namespace qm::updater
