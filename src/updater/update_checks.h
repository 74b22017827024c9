#pragma once
// The program's own update checks: once after start-up and whenever the interval has passed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "support/clock.h"
#include "updater/install.h"
#include "updater/update_records.h"
#include "updater/update_window.h"
#include "updater/updater.h"

namespace qm::updater {

// Window, toast, rollback installation or shutdown request, by outcome. Blocking.
void handle_update_check_result(UpdateCheckResult result, const Updater& updater);
// Thread bodies.
void run_initial_update_check();
void run_periodic_update_check();

// What acting on an outcome opens and runs; tests put in their own.
struct UpdateActions {
    std::function<UpdateDialogOutcome(const UpdateCheckResult&)> dialog;
    std::function<std::optional<InstallError>(const Updater&, const UpdateInfo&)> install;
};
[[nodiscard]] UpdateActions real_update_actions();
void handle_update_check_result(UpdateCheckResult result, const Updater& updater, const UpdateActions& actions);

// Runs a rollback or a release the update window accepted without downloading it itself. The
// failure is logged and shown as a critical toast "Failed to install rollback: {}".
void install_accepted_rollback(const Updater& updater, const UpdateInfo& release, const UpdateActions& actions);

// Start-up: the installer's marker of an applied update becomes a toast and is removed.
void announce_applied_update();
// Start-up: the initial check on a detached thread of its own.
void start_initial_update_check();

// The main loop's update timer. Hours of 0 count as 1; one periodic check runs at a time; once
// the interval has passed but the stored time says no check is due, the question is asked again
// at most once a minute.
inline constexpr auto kUpdateAskInterval = std::chrono::minutes(1);
struct UpdateTimer {
    std::optional<MonoTime> checked_at;  // none before the loop's first pass
    std::optional<MonoTime> ask_again_at;
    // Starts run_periodic_update_check on its own thread unless one is running; false when one is.
    std::function<bool()> start_periodic_check;
};
[[nodiscard]] UpdateTimer new_update_timer();
void run_update_timer(UpdateTimer& timer, std::uint32_t interval_hours, MonoTime now);

}  // namespace qm::updater
