#pragma once
// The simulated windows area.

#include "platform/windows.h"

namespace qm::platform::sim {

class SimWindows final : public Windows {};

}  // namespace qm::platform::sim
