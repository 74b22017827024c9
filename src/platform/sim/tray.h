#pragma once
// The simulated tray area.

#include "platform/tray.h"

namespace qm::platform::sim {

class SimTray final : public Tray {};

}  // namespace qm::platform::sim
