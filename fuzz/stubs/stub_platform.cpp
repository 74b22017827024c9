/*
 * Aborts the run when a harness asks for the platform backend.
 */
#include "platform/platform.h"
#include "harness.h"

namespace qm::platform {

Backend& backend() { fuzz::unreachable("the platform backend"); }

}  // namespace qm::platform
