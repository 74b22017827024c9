// Where downloaded installers go, and their removal once they are old.
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "platform/platform.h"
#include "support/clock.h"
#include "support/utf.h"
#include "updater/install.h"

namespace qm::updater {

namespace {
// The prefix must agree with the literal in installer_path's format string, or the start-up sweep
// would never match the files it writes.
constexpr std::string_view kInstallerPrefix = "quillmate_update_";
// 86,400 seconds, which is 24 hours.
constexpr std::int64_t kInstallerMaxAge = 86'400;

bool is_installer_name(const std::string& name) {
    return is_valid_utf8(name) && name.starts_with(kInstallerPrefix) && name.ends_with(".exe");
}
}  // namespace

// Every version byte outside letters, digits and . _ + - becomes "_", and UTF-8 continuation bytes
// are dropped. For example, "1.2.0 beta/é" gives "1.2.0_beta__". A negative timestamp is written
// as 0.
std::filesystem::path installer_path(const std::filesystem::path& folder, std::int64_t unix_seconds,
                                     const std::string& version) {
    std::string safe;
    for (char ch : version) {
        auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) == 0x80) continue;  // one "_" for a whole multi-byte character
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '+' || c == '-';
        safe.push_back(keep ? ch : '_');
    }
    return folder / fmt::format("quillmate_update_{}_Quillmate-{}-setup.exe", std::max<std::int64_t>(unix_seconds, 0),
                                safe);
}

// The scan stops at the first directory-iteration error. Any entry whose name, kind or write time
// can't be checked is skipped and never deleted. A file written 23 hours ago has an age of 82,800
// s and stays; a future time clamps to age 0 and also stays.
void delete_old_installers() {
    const std::int64_t now = unix_now();
    auto folder = platform::shell().temp_folder();
    if (!folder) return;
    std::error_code ec;
    std::filesystem::directory_iterator it(*folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const auto& entry = *it;
        const std::string name = entry.path().filename().string();
        if (!is_installer_name(name)) continue;
        std::error_code kind_ec;
        if (entry.is_directory(kind_ec)) continue;
        std::error_code time_ec;
        auto written = entry.last_write_time(time_ec);
        if (time_ec) continue;
        auto written_unix = to_unix_seconds(std::chrono::time_point_cast<WallTime::duration>(
            std::chrono::file_clock::to_sys(written)));
        if (std::max<std::int64_t>(now - written_unix, 0) < kInstallerMaxAge) continue;
        std::error_code remove_ec;
        std::filesystem::remove(entry.path(), remove_ec);
        if (remove_ec)
            fmt::print(stderr, "[WARN] [UPDATER] Failed to remove orphaned file {}: {}\n", entry.path().string(),
                       remove_ec.message());
    }
}

}  // namespace qm::updater
