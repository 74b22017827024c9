#pragma once
// Tray: the notification-area icon, its menu tree and the event queue.

namespace qm::platform {

class Tray {
public:
    virtual ~Tray() = default;
};

}  // namespace qm::platform
