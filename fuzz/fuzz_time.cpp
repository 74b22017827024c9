// The RFC 3339 and expiry readers: what they read is written back (with and without "Z") to text
// that reads as the same instant, and the expiry reader agrees with the RFC 3339 one.
#include <limits>

#include "auth/auth.h"
#include "harness.h"
#include "support/clock.h"
#include "support/time_format.h"

using namespace qm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    auto parsed = parse_rfc3339(text);
    auto expires = parse_expires_at(text);
    if (parsed) {
        for (const std::string& written : {format_rfc3339_utc(*parsed), format_rfc3339_utc_z(*parsed)}) {
            auto again = parse_rfc3339(written);
            QM_FUZZ_CHECK(again.ok() && *again == *parsed);
        }
        QM_FUZZ_CHECK(expires.ok() && *expires == to_unix_seconds(*parsed));
    }
    constexpr std::int64_t kWallLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
    if (expires && *expires >= -kWallLimit && *expires <= kWallLimit) {
        auto again = parse_expires_at(format_rfc3339_utc_z(from_unix_seconds(*expires)));
        QM_FUZZ_CHECK(again.ok() && *again == *expires);
    }
    return 0;
}
