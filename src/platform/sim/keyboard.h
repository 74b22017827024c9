#pragma once
// The simulated keyboard area.

#include "platform/keyboard.h"

namespace qm::platform::sim {

class SimKeyboard final : public Keyboard {};

}  // namespace qm::platform::sim
