#include "shutdown.h"

#include <optional>
#include <utility>

#include "auth/auth.h"
#include "auth/usage.h"
#include "hook.h"
#include "logging.h"
#include "overlay.h"
#include "password_detection.h"
#include "platform/platform.h"
#include "runtime.h"
#include "tray.h"
#include "window_registry.h"

namespace qm {

namespace {

// A stored sign-in whose ID token has not expired; nothing is refreshed at exit.
std::optional<AuthToken> usable_sign_in() {
    auto read = read_stored_sign_in();
    if (!read || !*read || is_token_expired((*read)->expires_at)) return std::nullopt;
    return std::move(*read);
}

void send_shutdown_event(ShutdownInitiator initiator) {
    auto token = usable_sign_in();
    if (!token) return;
    Json metadata = {{"uptime_seconds", process_start()}, {"shutdown_type", initiator_name(initiator)}};
    (void)run_blocking([&] { return post_usage_event(token->id_token, "shutdown", metadata); });
}

Result<void> remove_keyboard_hook() {
    log_diagnostic("[SHUTDOWN] Uninstalling keyboard hook...");
    auto shared = hook_state_handle();
    auto state = shared->lock();
    std::optional<platform::HookHandle> hook = std::exchange(state->hook, std::nullopt);
    // A hook installed without a handle cannot be named to the system; it ends with the process.
    if (!hook || *hook == platform::kNoHook) return {};
    platform::Status status = platform::keyboard().remove_hook(*hook);
    if (status != platform::kStatusSuccess) return Error(platform::status_text(status));
    return {};
}

}  // namespace

Result<void> shut_down(ShutdownInitiator initiator) {
    log_diagnostic("[SHUTDOWN] Cleanup started (initiated by: {})", initiator_name(initiator));
    close_all_windows();
    // The last cloud sync runs here, with the cloud sync.
    send_shutdown_event(initiator);
    // The monthly automatic cloud backup runs here, with the cloud backup.
    if (auto removed = remove_keyboard_hook(); !removed) return removed;
    log_diagnostic("[SHUTDOWN] Cleaning up overlay...");
    destroy_overlay_window();
    log_diagnostic("[SHUTDOWN] Shutting down password detection...");
    shutdown_password_detection();
    log_diagnostic("[SHUTDOWN] Quillmate shutdown complete (uptime: {:.2f}s, initiated by: {})", process_start(),
                   initiator_name(initiator));
    drop_tray_icon();
    return {};
}

}  // namespace qm
