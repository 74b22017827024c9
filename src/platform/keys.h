#pragma once
// Numeric constants of the desktop API that the logic depends on, from their documented values.

#include <cstdint>

namespace qm::platform {

// Registry access and value types are in registry.h; key codes and message numbers join here.

}  // namespace qm::platform
