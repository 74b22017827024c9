#pragma once
// The one source of "now": wall and monotonic time and sleeping, replaceable in tests.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace qm {

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual WallTime wall_now() = 0;
    virtual MonoTime mono_now() = 0;
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

class SystemClock final : public Clock {
public:
    WallTime wall_now() override { return std::chrono::system_clock::now(); }
    MonoTime mono_now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::nanoseconds duration) override;
};

// A clock that moves only when told; sleeping advances it at once.
class ManualClock final : public Clock {
public:
    explicit ManualClock(WallTime wall_start = WallTime(std::chrono::seconds(1'700'000'000)));
    WallTime wall_now() override;
    MonoTime mono_now() override;
    void sleep_for(std::chrono::nanoseconds duration) override { advance(duration); }
    void advance(std::chrono::nanoseconds duration);
    void set_wall(WallTime wall);

private:
    std::mutex mutex_;
    WallTime wall_;
    MonoTime mono_;
};

Clock& clock();
// Test hook: replaces the process clock (null restores the system clock).
void set_clock(std::shared_ptr<Clock> clock);

// Whole seconds since 1970-01-01 UTC, the fraction dropped.
[[nodiscard]] std::int64_t unix_now();
[[nodiscard]] std::int64_t to_unix_seconds(WallTime t);
[[nodiscard]] WallTime from_unix_seconds(std::int64_t seconds);

}  // namespace qm
