#include "platform/sim/desktop.h"

namespace qm::platform::sim {

SimDesktop& desktop() {
    static auto* instance = new SimDesktop;
    return *instance;
}

}  // namespace qm::platform::sim
