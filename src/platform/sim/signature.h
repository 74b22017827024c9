#pragma once
// The simulated signature area.

#include "platform/signature.h"

namespace qm::platform::sim {

class SimSignature final : public Signature {};

}  // namespace qm::platform::sim
