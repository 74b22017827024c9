#pragma once
// The orderly end after the main loop: windows closed, the last account work, the hook removed,
// the overlay and the password detection cleaned up.

#include "main_loop.h"
#include "support/result.h"

namespace qm {

// The error is the system's when the keyboard hook cannot be removed (the steps after it are skipped).
[[nodiscard]] Result<void> shut_down(ShutdownInitiator initiator);

}  // namespace qm
