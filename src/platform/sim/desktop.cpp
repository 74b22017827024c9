#include "platform/sim/desktop.h"

#include "platform/sim/control_socket.h"

namespace qm::platform::sim {

SimDesktop& desktop() {
    static auto* instance = [] {
        auto* made = new SimDesktop;
        start_control_socket_from_environment(*made);  // before anything can open a window
        return made;
    }();
    return *instance;
}

}  // namespace qm::platform::sim
