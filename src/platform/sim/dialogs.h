#pragma once
// The simulated dialogs area.

#include "platform/dialogs.h"

namespace qm::platform::sim {

class SimDialogs final : public Dialogs {};

}  // namespace qm::platform::sim
