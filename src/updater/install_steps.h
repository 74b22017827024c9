#pragma once
// Small pieces the installer's download and its checks share.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "updater/update_records.h"

namespace qm::updater::detail {

[[nodiscard]] inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// An Io error: what failed and the system's description of errno.
[[nodiscard]] inline UpdateError io_error(std::string_view what, int error_number) {
    return UpdateError::make(UpdateError::Kind::Io, fmt::format("{}: {}", what, std::strerror(error_number)));
}

}  // namespace qm::updater::detail
