#pragma once
// A manual clock that also keeps every wait it was asked for, so a test can assert the pacing.

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "support/clock.h"

namespace qm::testing {

class RecordingClock final : public Clock {
public:
    WallTime wall_now() override { return inner_.wall_now(); }
    MonoTime mono_now() override { return inner_.mono_now(); }
    void sleep_for(std::chrono::nanoseconds duration) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sleeps_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(duration));
        }
        inner_.advance(duration);
    }
    void advance(std::chrono::nanoseconds duration) { inner_.advance(duration); }
    [[nodiscard]] std::vector<std::chrono::milliseconds> sleeps() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sleeps_;
    }

private:
    ManualClock inner_;
    std::mutex mutex_;
    std::vector<std::chrono::milliseconds> sleeps_;
};

// Installs a recording clock as the process clock.
inline RecordingClock& install_recording_clock() {
    auto c = std::make_shared<RecordingClock>();
    set_clock(c);
    return *c;
}

}  // namespace qm::testing
