#pragma once
// Usage events reported to the account service while a user is signed in.

#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace qm {

// Sends one report and waits for its answer (at most the short account time-out). Any answer
// counts as delivered; only a client that cannot be built or a request without an answer fail.
[[nodiscard]] Result<void> post_usage_event(const std::string& id_token, const std::string& event_type,
                                            std::optional<Json> metadata);

// Sends the report from a detached task on the shared runtime and returns at once; a failure is
// only logged. The task owns copies of everything it sends.
void track_usage_event(std::string_view id_token, std::string_view event_type, std::optional<Json> metadata);

// The exact body of a report: compact, members in ascending byte order.
[[nodiscard]] std::string usage_event_body(const std::string& event_type, const std::optional<Json>& metadata);

}  // namespace qm
