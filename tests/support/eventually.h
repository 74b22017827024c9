#pragma once
// Waits for work on another thread: true once the condition holds, false after a generous bound
// that only a hang reaches (no test depends on how fast the other thread is).

#include <chrono>
#include <thread>

namespace qm::testing {

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    auto give_up = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace qm::testing
