#pragma once
// Keyboard: the low-level hook, key state and synthesised input. Filled in by the engine's work.

namespace qm::platform {

class Keyboard {
public:
    virtual ~Keyboard() = default;
};

}  // namespace qm::platform
