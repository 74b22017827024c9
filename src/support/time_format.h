#pragma once
// Local-time and RFC 3339 formats.

#include <cstdint>
#include <string>
#include <string_view>

#include "support/clock.h"
#include "support/result.h"

namespace qm {

// strftime-style format of the local time, such as "%Y%m%d_%H%M%S".
[[nodiscard]] std::string format_local_time(WallTime t, const char* format);
// The same of the clock's current time.
[[nodiscard]] std::string format_local_now(const char* format);

// RFC 3339 in UTC with the offset "+00:00"; the fraction is left out when zero, else written with
// 3, 6 or 9 digits, the fewest that show it exactly.
[[nodiscard]] std::string format_rfc3339_utc(WallTime t);
// "Z"-suffixed UTC form ("2025-03-01T10:00:00Z", fraction as above), as the document store writes.
[[nodiscard]] std::string format_rfc3339_utc_z(WallTime t);

// Parses an RFC 3339 date-time of the years 0001 to 9999: "T", "t" or a blank between date and
// time, an optional fraction of any number of digits (kept to nanoseconds), and "Z", "z" or a
// +hh:mm / -hh:mm offset. A time outside the wall clock's range is refused.
[[nodiscard]] Result<WallTime> parse_rfc3339(std::string_view text);
// The same reading in whole Unix seconds, the fraction dropped; takes every year 0001 to 9999.
[[nodiscard]] Result<std::int64_t> parse_rfc3339_seconds(std::string_view text);

}  // namespace qm
