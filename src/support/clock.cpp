#include "support/clock.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace qm {

void SystemClock::sleep_for(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

ManualClock::ManualClock(WallTime wall_start) : wall_(wall_start), mono_(MonoTime(std::chrono::hours(1))) {}

WallTime ManualClock::wall_now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return wall_;
}

MonoTime ManualClock::mono_now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return mono_;
}

void ManualClock::advance(std::chrono::nanoseconds duration) {
    std::lock_guard<std::mutex> lock(mutex_);
    wall_ += std::chrono::duration_cast<WallTime::duration>(duration);
    mono_ += duration;
}

void ManualClock::set_wall(WallTime wall) {
    std::lock_guard<std::mutex> lock(mutex_);
    wall_ = wall;
}

namespace {
// Never destroyed, so detached threads can read the clock during exit.
std::shared_ptr<Clock>& clock_slot() {
    static auto* slot = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *slot;
}
std::mutex& clock_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
}  // namespace

Clock& clock() {
    std::lock_guard<std::mutex> lock(clock_mutex());
    return *clock_slot();
}

void set_clock(std::shared_ptr<Clock> replacement) {
    std::lock_guard<std::mutex> lock(clock_mutex());
    // Keep the old clock alive: a thread may still hold a reference to it.
    static auto* retired = new std::vector<std::shared_ptr<Clock>>;
    retired->push_back(clock_slot());
    clock_slot() = replacement ? std::move(replacement) : std::make_shared<SystemClock>();
}

std::int64_t to_unix_seconds(WallTime t) {
    return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

WallTime from_unix_seconds(std::int64_t seconds) {
    // The clock counts nanoseconds in 64 bits (about 1677 to 2262); a time beyond that is held at
    // the nearest end rather than wrapped round.
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
    return WallTime(std::chrono::seconds(std::clamp(seconds, -kLimit, kLimit)));
}

std::int64_t unix_now() { return to_unix_seconds(clock().wall_now()); }

}  // namespace qm
