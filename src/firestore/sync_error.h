#pragma once
// What a failed cloud operation means: worth repeating or not, and what the user is told.

#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace qm {

enum class SyncErrorCategory { Network, Authentication, RateLimit, Validation, Permission, Other };

struct SyncErrorInfo {
    std::string title;
    std::optional<std::string> message;
    bool retryable = false;
    SyncErrorCategory category = SyncErrorCategory::Other;
};

// Decides by the error's own message only, never by its causes.
[[nodiscard]] SyncErrorInfo classify_sync_error(const Error& error);
[[nodiscard]] bool is_retryable_sync_error(const Error& error);

// Lower-cases ASCII and, by the Unicode simple case mapping, the Latin, Greek and Cyrillic
// blocks; other letters stay as they are (no locale, no ICU).
[[nodiscard]] std::string lower_for_matching(std::string_view utf8);

}  // namespace qm
