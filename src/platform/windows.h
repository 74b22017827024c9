#pragma once
// Windows: foreground window, styles, focus and caret, client geometry, screen, cursor, popup
// windows with timers, paint and mouse messages, the per-thread message pump.

namespace qm::platform {

class Windows {
public:
    virtual ~Windows() = default;
};

}  // namespace qm::platform
