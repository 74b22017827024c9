#pragma once
// The main thread's loop after start-up: one message per pass, the queues other threads fill, and
// the periodic work, each timer read from the injectable clock so that a test drives it pass by pass.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/types.h"
#include "support/clock.h"
#include "support/guarded.h"
#include "updater/update_checks.h"

namespace qm {

inline constexpr auto kSnapshotMaxAge = std::chrono::seconds(30);
inline constexpr auto kFocusWatchPeriod = std::chrono::milliseconds(50);
inline constexpr auto kTokenUpkeepPeriod = std::chrono::seconds(900);
// After an upkeep that failed with an error; one pass would hammer a service that is down.
inline constexpr auto kTokenUpkeepRetry = std::chrono::seconds(60);
inline constexpr auto kMenuRebuildPause = std::chrono::milliseconds(50);
inline constexpr auto kLoopSleep = std::chrono::milliseconds(1);
inline constexpr std::uint32_t kDefaultUpdateCheckHours = 24;

enum class ShutdownInitiator { User, System };
// "user" or "system", as the log lines and the shutdown usage event write it.
[[nodiscard]] std::string_view initiator_name(ShutdownInitiator initiator);

// The loop's cached view of the store, so that an ordinary pass does not read the database.
struct LoopSnapshot {
    bool signed_in = false;
    bool token_expired = true;
    bool lacks_refresh_token = true;
    bool menu_rebuild_needed = false;
    std::uint32_t next_update_check_hours = kDefaultUpdateCheckHours;
    MonoTime taken_at;
};

// The defaults, taken now.
[[nodiscard]] LoopSnapshot new_loop_snapshot();
// Re-reads the stored sign-in and the two settings; when the store cannot be locked the values
// stay. taken_at is always moved to now.
void refresh_loop_snapshot(LoopSnapshot& snapshot);

// What the previous focus watch saw.
struct FocusState {
    std::optional<platform::WindowHandle> foreground;
    std::optional<platform::WindowHandle> focus;
};
Guarded<FocusState>& focus_state();

// The loop's own state: the snapshot and the timers (none = due at the next pass).
struct MainLoop {
    LoopSnapshot snapshot;
    std::optional<MonoTime> focus_watch_at;
    std::optional<MonoTime> upkeep_due_at;
    updater::UpdateTimer update_timer = updater::new_update_timer();
    ShutdownInitiator initiator = ShutdownInitiator::User;
};

enum class PassEnd { Continue, Shutdown };

// One pass; Shutdown when the loop is to end (loop.initiator says who ended it).
[[nodiscard]] PassEnd run_loop_pass(MainLoop& loop);
// Passes with a 1 ms sleep between them until one ends the loop.
[[nodiscard]] ShutdownInitiator run_main_loop(MainLoop& loop);

// The focus watch's comparison: a change once a previous foreground window was recorded.
[[nodiscard]] bool focus_changed(const FocusState& previous, const FocusState& current);

}  // namespace qm
