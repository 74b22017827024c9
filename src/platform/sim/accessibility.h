#pragma once
// The simulated accessibility area.

#include "platform/accessibility.h"

namespace qm::platform::sim {

class SimAccessibility final : public Accessibility {};

}  // namespace qm::platform::sim
