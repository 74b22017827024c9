/*
 * Schedules update checks and acts on what they find. A first check runs on a detached thread
 * after a short delay, and later checks start from a timer that the caller drives with the current
 * time. Each check creates an Updater, runs check_for_updates through run_blocking and passes the
 * outcome to handle_update_check_result, which opens a dialog or shows a toast according to the
 * outcome's kind. Dialog and install come through UpdateActions, so they can be replaced. One
 * atomic flag keeps at most one periodic check thread running at a time.
 */
#include "updater/update_checks.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "config.h"
#include "database.h"
#include "logging.h"
#include "runtime.h"
#include "toast.h"
#include "window_registry.h"

namespace qm::updater {

namespace {

// Levels passed to notify and notify_kind.
constexpr std::uint8_t kInformation = 0;
constexpr std::uint8_t kSuccess = 1;
constexpr std::uint8_t kCritical = 3;
constexpr auto kInitialCheckDelay = std::chrono::milliseconds(1500);
constexpr const char* kAppliedMarkerName = "update_applied.flag";

// Text made only of blanks gives an empty string; otherwise the span from the first to the last
// non-blank is kept.
std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// ExitApp shuts the app down, and Update needs nothing more here. Any other choice leaves the
// blocked version running, with a critical toast.
void on_blocked(const outcome::Blocked& blocked, const UpdateCheckResult& result, const UpdateActions& actions) {
    fmt::print(stderr, "[WARN] [UPDATER] Current version is BLOCKED: {}\n", blocked.message);
    UpdateDialogOutcome chosen = actions.dialog(result);
    if (chosen.choice == UpdateDialogChoice::ExitApp) {
        request_shutdown();
    } else if (chosen.choice != UpdateDialogChoice::Update) {
        notify("Your version has a critical vulnerability. Please update immediately.", kCritical);
    }
    // Update: the window's own download has started the installer.
}

// The install runs only when the user chose Update and the dialog didn't already start an
// installer, so one rollback is never installed twice.
void on_rollback(const outcome::ForceRollback& rollback, const UpdateCheckResult& result, const Updater& updater,
                 const UpdateActions& actions) {
    fmt::print(stderr, "[WARN] [UPDATER] Force rollback required: {}\n", rollback.message);
    UpdateDialogOutcome chosen = actions.dialog(result);
    if (chosen.choice == UpdateDialogChoice::Update && !chosen.installer_started)
        install_accepted_rollback(updater, rollback.update, actions);
}

// Returns false both when the database lock can't be taken and when the setting isn't written.
bool mark_menu_rebuild_needed() {
    Database db = database_handle();
    auto lock = db.lock();
    return lock && set_setting(lock->conn(), "menu_rebuild_needed", "true");
}

// The flag is heap-allocated and never deleted, so a detached check thread that ends during exit
// still finds it alive.
std::atomic<bool>& periodic_check_running() {
    static auto* running = new std::atomic<bool>(false);
    return *running;
}

// compare_exchange_strong moves the flag from false to true only when no thread holds it, so a
// second call returns false at once. Done's destructor clears the flag when the check returns.
bool start_periodic_thread() {
    bool idle = false;
    if (!periodic_check_running().compare_exchange_strong(idle, true)) return false;
    std::thread([] {
        struct Done {
            ~Done() { periodic_check_running() = false; }
        } done;
        run_periodic_update_check();
    }).detach();
    return true;
}

}  // namespace

UpdateActions real_update_actions() {
    return UpdateActions{
        [](const UpdateCheckResult& result) { return run_update_dialog_outcome(result); },
        [](const Updater& updater, const UpdateInfo& info) { return install_update_now(updater, info); },
    };
}

// Only the step text reaches the log and the toast, not the cause's details.
void install_accepted_rollback(const Updater& updater, const UpdateInfo& release, const UpdateActions& actions) {
    auto failed = actions.install(updater, release);
    if (!failed) return;
    fmt::print(stderr, "[ERROR] [UPDATER] Failed to install rollback: {}\n", failed->step);
    notify_kind(fmt::format("Failed to install rollback: {}", failed->step), kCritical);
}

// Each outcome kind gets one handler; a result that matches none of the four does nothing.
void handle_update_check_result(UpdateCheckResult result, const Updater& updater, const UpdateActions& actions) {
    if (const auto* blocked = std::get_if<outcome::Blocked>(&result)) {
        on_blocked(*blocked, result, actions);
    } else if (const auto* rollback = std::get_if<outcome::ForceRollback>(&result)) {
        on_rollback(*rollback, result, updater, actions);
    } else if (const auto* forced = std::get_if<outcome::ForceUpdate>(&result)) {
        fmt::print(stderr, "[WARN] [UPDATER] Force update required: {}\n", forced->message);
        (void)actions.dialog(result);  // its own "Update" downloads and starts the installer
    } else if (const auto* available = std::get_if<outcome::UpdateAvailable>(&result)) {
        notify_kind(fmt::format("Quillmate {} is available. Click 'Check for Updates' in the tray menu to install.",
                                available->update.version),
                    kInformation);
    }
}

void handle_update_check_result(UpdateCheckResult result, const Updater& updater) {
    handle_update_check_result(std::move(result), updater, real_update_actions());
}

void run_initial_update_check() {
    // Real time: sleeping on a test's manual clock would move the clock under the main loop's timers.
    std::this_thread::sleep_for(kInitialCheckDelay);
    auto updater = create_updater();
    if (!updater) {
        fmt::print(stderr, "[WARN] [UPDATER] Failed to create updater: {}\n", updater.error().display());
        return;
    }
    auto checked = run_blocking([&] { return check_for_updates(updater.value()); });
    if (!checked) {
        fmt::print(stderr, "[WARN] [UPDATER] Update check failed: {}\n", checked.error().display());
        return;
    }
    handle_update_check_result(std::move(checked).value(), updater.value());
    // The menu shows an offered release as "Update Available (v…)"; best effort.
    (void)mark_menu_rebuild_needed();
}

// The updater is created before the due test, so a creation failure is logged even when no check
// was due; a check that isn't due returns silently.
void run_periodic_update_check() {
    auto updater = create_updater();
    if (!updater) {
        fmt::print(stderr, "[WARN] [UPDATER] Failed to create updater: {}\n", updater.error().display());
        return;
    }
    if (!is_update_check_due()) return;
    auto checked = run_blocking([&] { return check_for_updates(updater.value()); });
    if (!checked) {
        fmt::print(stderr, "[WARN] [UPDATER] Periodic update check failed: {}\n", checked.error().display());
        return;
    }
    handle_update_check_result(std::move(checked).value(), updater.value());
}

// A marker that can't be read still gives a generic toast and is still deleted, so the
// announcement appears only once.
void announce_applied_update() {
    auto dirs = project_dirs();
    if (!dirs) return;
    std::filesystem::path marker = dirs->config_dir / kAppliedMarkerName;
    log_diagnostic("[UPDATER] Checking for update flag file at: {} (config_dir: {})", marker.string(),
                   dirs->config_dir.string());
    std::error_code exists_error;
    if (!std::filesystem::exists(marker, exists_error)) return;
    log_diagnostic("[UPDATER] Update applied flag file detected at: {}", marker.string());
    auto text = read_text_file(marker);
    if (!text) {
        log_diagnostic("[UPDATER] Failed to read update flag file: {} - will still delete it", text.error().message());
        notify_kind("Quillmate has been updated.", kSuccess);
    } else {
        std::string version = trimmed(*text);
        log_diagnostic("[UPDATER] Update applied flag detected, version: {}", version);
        notify_kind(fmt::format("Quillmate has been updated to version {}.", version), kSuccess);
    }
    std::error_code removed;
    // remove returns false with no error when the file is already gone; that case falls through to
    // the success log.
    if (!std::filesystem::remove(marker, removed) && removed) {
        log_diagnostic("[UPDATER] Failed to remove update flag file: {}", removed.message());
        fmt::print(stderr, "[WARN] [UPDATER] Failed to remove update flag file: {}\n", removed.message());
    } else {
        log_diagnostic("[UPDATER] Successfully removed update flag file");
    }
}

void start_initial_update_check() { std::thread(run_initial_update_check).detach(); }

// The timer starts with no check time and no retry time; its start function is the one that guards
// the single periodic thread.
UpdateTimer new_update_timer() { return UpdateTimer{std::nullopt, std::nullopt, start_periodic_thread}; }

// The interval is at least one hour: 0 reads as 1, giving 3,600 s, and 24 gives 86,400 s. Once the
// interval has passed, each attempt first sets ask_again_at to now plus kUpdateAskInterval, so a
// failed creation, a check not yet due or a thread already running is retried no sooner. Only a
// started thread resets checked_at and clears the wait.
void run_update_timer(UpdateTimer& timer, std::uint32_t interval_hours, MonoTime now) {
    if (!timer.checked_at) {  // the loop's first pass only starts the clock
        timer.checked_at = now;
        return;
    }
    const std::int64_t interval_seconds = std::int64_t{std::max<std::uint32_t>(1, interval_hours)} * 3600;
    if (std::chrono::duration_cast<std::chrono::seconds>(now - *timer.checked_at).count() < interval_seconds) return;
    if (timer.ask_again_at && now < *timer.ask_again_at) return;
    timer.ask_again_at = now + kUpdateAskInterval;
    auto updater = create_updater();
    if (!updater) return;
    bool due = is_update_check_due();
    if (!due || !timer.start_periodic_check()) return;
    timer.checked_at = now;
    timer.ask_again_at.reset();
}

}  // namespace qm::updater
