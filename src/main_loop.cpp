/*
 * Runs the tray program's main loop as repeated passes separated by kLoopSleep, all on the calling
 * thread. A pass refreshes the LoopSnapshot of sign-in state and settings once it is older than
 * kSnapshotMaxAge, takes at most one window message, and handles tray events and shutdown
 * requests. It then runs timed work: the focus watch, queued toasts, the deep-link hand-off, token
 * upkeep and the update timer. MainLoop records when the focus watch last ran, when upkeep is next
 * due and who initiated shutdown. Any pass returning Shutdown ends run_main_loop, which reports
 * that initiator.
 */
#include "main_loop.h"

#include <charconv>
#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "auth/auth.h"
#include "auth/refresh_token.h"
#include "auth/upkeep.h"
#include "database.h"
#include "hook.h"
#include "logging.h"
#include "overlay.h"
#include "platform/platform.h"
#include "single_instance.h"
#include "toast.h"
#include "tray.h"
#include "window_registry.h"

namespace qm {

namespace {

using platform::WindowHandle;

// An unset due time counts as due, so the task runs on the first pass that checks it.
bool is_due(const std::optional<MonoTime>& due_at, MonoTime now) { return !due_at || now >= *due_at; }

std::uint32_t read_update_hours(const Result<std::optional<std::string>>& value) {
    if (!value || !*value) return kDefaultUpdateCheckHours;
    const std::string& text = **value;
    std::uint32_t hours = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), hours);
    // A missing or unreadable setting, an empty string, trailing text such as "12h", a sign, or a
    // value too large for 32 bits all fall back to kDefaultUpdateCheckHours; "0" is accepted as 0.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return kDefaultUpdateCheckHours;
    return hours;
}

// ---- One message ----

PassEnd take_one_message(MainLoop& loop) {
    auto& windows = platform::windows();
    // Only one message is handled per pass; the rest wait until after the sleep.
    auto message = windows.peek_message();
    if (!message) return PassEnd::Continue;
    if (message->id == platform::kWmQuit) {
        log_diagnostic("[SHUTDOWN] Received WM_QUIT message - initiating shutdown (user)");
        return PassEnd::Shutdown;
    }
    // A zero wparam means the session is not ending, so that message is dispatched like any other.
    if (message->id == platform::kWmEndSession && message->wparam != 0) {
        // Only this path marks the shutdown as system-initiated.
        loop.initiator = ShutdownInitiator::System;
        log_diagnostic("[SHUTDOWN] Received WM_ENDSESSION (system ending session) - initiating shutdown (system)");
        return PassEnd::Shutdown;
    }
    windows.dispatch_message(*message);
    return PassEnd::Continue;
}

// ---- Focus watch ----

void forget_typed_text() {
    clear_typed_buffer();
    clear_pending_match();
    hide_overlay();
}

// The preview belongs to the window it was shown over; another foreground window ends it.
void check_overlay_target(WindowHandle foreground) {
    std::optional<WindowHandle> target;
    // The lock is taken only to copy the handle; if it fails there is no target and nothing is
    // hidden.
    if (auto slot = overlay_state().target_window.lock()) target = slot->get();
    if (!target || *target == foreground) return;
    clear_pending_match();
    clear_typed_buffer();
    hide_overlay();
}

FocusState current_focus() {
    auto& windows = platform::windows();
    FocusState now;
    WindowHandle foreground = windows.foreground_window();
    // With no foreground window both fields stay empty, and focus_changed then ignores the next
    // change because previous.foreground is unset.
    if (foreground == platform::kNoWindow) return now;
    now.foreground = foreground;
    auto thread = windows.window_thread_id(foreground);
    if (!thread) return now;
    auto info = windows.gui_thread_info(*thread);
    // focus stays unset when the thread info is unavailable or names no focused window.
    if (info && info->focus != platform::kNoWindow) now.focus = info->focus;
    return now;
}

void run_focus_watch(MainLoop& loop, MonoTime now) {
    // Stamped before the work, so the next run is due kFocusWatchPeriod after this start even if
    // the lock fails.
    loop.focus_watch_at = now;
    check_overlay_target(platform::windows().foreground_window());
    FocusState current = current_focus();
    FocusState previous;
    {
        auto state = focus_state().lock();
        if (!state) return;
        // The old state is taken and the new one stored under one lock; typed text is cleared
        // after the lock is released.
        previous = std::exchange(state->get(), current);
    }
    // Typing in one window and then switching to another clears the buffer, the pending match and
    // the overlay.
    if (focus_changed(previous, current)) forget_typed_text();
}

// ---- Toasts and the hand-off file ----

void show_queued_toasts() {
    for (auto& request : take_queued_toasts())
        show_toast_now(std::move(request.title), std::move(request.message), request.warning, request.duration_ms);
    // Expiry is checked after the newly queued toasts are shown.
    check_toast_expiry();
}

void poll_deep_link_handoff() {
    // The hand-off text is taken and dropped; only its path is printed.
    auto text = take_deep_link_handoff();
    if (!text) return;
    auto path = deep_link_handoff_path();
    fmt::print(stderr, "Found deep link file: {}\n", path ? path->string() : std::string(kDeepLinkHandoffFileName));
    // Completing a handed-over sign-in joins here with the sign-in window; until then the link is
    // only taken away, so that it cannot be picked up twice.
}

// ---- The tray ----

void rebuild_menu_on_request(LoopSnapshot& snapshot) {
    if (!snapshot.menu_rebuild_needed) return;
    {
        Database db = database_handle();
        // A failed write leaves the setting "true", so the next snapshot refresh asks for another
        // rebuild.
        if (auto lock = db.lock()) (void)set_setting(lock->conn(), "menu_rebuild_needed", "false");
    }
    snapshot.menu_rebuild_needed = false;
    build_tray_menu(tray_menu_items());
}

void log_windows_closed_for_exit() {
    // The window list is gathered only when it would be logged.
    if (!debug_logging() || !any_window_open()) return;
    std::vector<WindowId> ids = open_window_ids();
    std::string description = fmt::format("Open windows: [{}] (count: {})",
                                          fmt::join(describe_open_windows(ids), ", "), ids.size());
    log_diagnostic("[SHUTDOWN] Closing {} open window(s) before exit: {}", ids.size(),
                   fmt::format("{} (IDs: [{}])", description, fmt::join(ids, ", ")));
}

// True when "Exit" was chosen; the open windows are closed by then.
bool handle_tray_exit() {
    if (!handle_tray_events(tray_menu_items())) return false;
    log_diagnostic("[SHUTDOWN] Exit requested via tray menu (user)");
    request_shutdown();
    // Logged before closing, while the windows are still open to be listed.
    log_windows_closed_for_exit();
    close_all_windows();
    return true;
}

// ---- Token upkeep ----

void pause_before_menu_rebuild() {
    // Sleeps on the loop's own thread, so the whole pass pauses before the menu shows the new
    // sign-in state.
    clock().sleep_for(kMenuRebuildPause);
    build_tray_menu(tray_menu_items());
}

// The service ended the sign-in: remove it unless another account's sign-in has replaced it.
void end_revoked_sign_in(MainLoop& loop, const std::optional<AuthToken>& checked) {
    log_diagnostic("Forced sign-out: Periodic token validation failed - token is invalid/revoked");
    refresh_loop_snapshot(loop.snapshot);
    // checked was read before validation; deleting only that uid keeps a sign-in another account
    // made meanwhile, and the notice is sent only when a row was removed.
    if (loop.snapshot.signed_in && checked) {
        auto deleted = delete_if_same_user(checked->uid, "Failed to remove auth token");
        if (deleted && *deleted) notify_signed_out(checked->email);
        refresh_loop_snapshot(loop.snapshot);
    }
    pause_before_menu_rebuild();
}

void run_token_upkeep(MainLoop& loop, MonoTime now) {
    LoopSnapshot& snapshot = loop.snapshot;
    if (!snapshot.signed_in) {
        // Signed out: nothing to check, so upkeep waits a full period.
        loop.upkeep_due_at = now + kTokenUpkeepPeriod;
        return;
    }
    // An expired token gets no refresh-token attempt here; ensure_valid_token runs either way.
    if (snapshot.lacks_refresh_token && !snapshot.token_expired) {
        (void)ensure_refresh_token();
        refresh_loop_snapshot(snapshot);
    }
    (void)ensure_valid_token();
    refresh_loop_snapshot(snapshot);
    // Validation may have signed the user out, and the menu is rebuilt to show that.
    if (!snapshot.signed_in) {
        pause_before_menu_rebuild();
        loop.upkeep_due_at = now + kTokenUpkeepPeriod;
        return;
    }
    std::optional<AuthToken> checked;
    if (auto read = read_stored_sign_in()) checked = *read;
    auto valid = check_token_validity();
    // A failed check, rather than an answer of invalid, retries after kTokenUpkeepRetry instead of
    // a full period.
    if (!valid) {
        loop.upkeep_due_at = now + kTokenUpkeepRetry;
        return;
    }
    // Only a definite false from the service ends the sign-in.
    if (!*valid) end_revoked_sign_in(loop, checked);
    loop.upkeep_due_at = now + kTokenUpkeepPeriod;
}

}  // namespace

std::string_view initiator_name(ShutdownInitiator initiator) {
    return initiator == ShutdownInitiator::System ? "system" : "user";
}

LoopSnapshot new_loop_snapshot() {
    LoopSnapshot snapshot;
    snapshot.taken_at = clock().mono_now();
    return snapshot;
}

void refresh_loop_snapshot(LoopSnapshot& snapshot) {
    snapshot.taken_at = clock().mono_now();
    Database db = database_handle();
    auto lock = db.lock();
    // If the database lock fails only taken_at moves, so the old values are kept for another
    // kSnapshotMaxAge.
    if (!lock) return;
    std::optional<AuthToken> token;
    if (auto loaded = load_auth_token(lock->conn())) token = std::move(*loaded);
    snapshot.signed_in = token.has_value();
    // With no token, it counts as both expired and lacking a refresh token.
    snapshot.token_expired = !token || is_token_expired(token->expires_at);
    snapshot.lacks_refresh_token = !token || token->refresh_token.empty();
    auto rebuild = get_setting(lock->conn(), "menu_rebuild_needed");
    // Only the exact text "true" requests a rebuild; a read error or a missing row counts as
    // false.
    snapshot.menu_rebuild_needed = rebuild && *rebuild == std::optional<std::string>("true");
    snapshot.next_update_check_hours = read_update_hours(get_setting(lock->conn(), "next_update_check_hours"));
}

Guarded<FocusState>& focus_state() {
    // Never deleted, so it stays usable for code that runs during static destruction.
    static auto* state = new Guarded<FocusState>;
    return *state;
}

bool focus_changed(const FocusState& previous, const FocusState& current) {
    // The first observation only records the windows; a change is reported only against a known
    // foreground window.
    if (!previous.foreground) return false;
    // A focus move between controls inside the same foreground window also counts as a change.
    return current.foreground != previous.foreground || current.focus != previous.focus;
}

PassEnd run_loop_pass(MainLoop& loop) {
    // Besides the refreshes upkeep makes itself, the snapshot is refreshed here at most once per
    // kSnapshotMaxAge.
    if (clock().mono_now() - loop.snapshot.taken_at >= kSnapshotMaxAge) refresh_loop_snapshot(loop.snapshot);
    // Shutdown checks come before any timed work, so a quit message skips the rest of the pass.
    if (take_one_message(loop) == PassEnd::Shutdown) return PassEnd::Shutdown;
    rebuild_menu_on_request(loop.snapshot);
    if (handle_tray_exit()) return PassEnd::Shutdown;
    if (shutdown_requested()) {
        log_diagnostic("[SHUTDOWN] Shutdown requested via window registry (user), closing {} open window(s)",
                       open_window_count());
        close_all_windows();
        return PassEnd::Shutdown;
    }
    MonoTime now = clock().mono_now();
    // An unset focus_watch_at runs the watch at once.
    if (!loop.focus_watch_at || now - *loop.focus_watch_at >= kFocusWatchPeriod) run_focus_watch(loop, now);
    show_queued_toasts();
    poll_deep_link_handoff();
    if (is_due(loop.upkeep_due_at, now)) run_token_upkeep(loop, now);
    // The periodic cloud sync joins here with its timer.
    updater::run_update_timer(loop.update_timer, loop.snapshot.next_update_check_hours, now);
    return PassEnd::Continue;
}

ShutdownInitiator run_main_loop(MainLoop& loop) {
    while (run_loop_pass(loop) == PassEnd::Continue) clock().sleep_for(kLoopSleep);
    return loop.initiator;
}

}  // namespace qm
