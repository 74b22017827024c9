#include "startup.h"

#include <cstdio>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "config.h"
#include "env_file.h"
#include "first_run_window.h"
#include "hook.h"
#include "logging.h"
#include "overlay.h"
#include "platform/platform.h"
#include "single_instance.h"
#include "runtime.h"
#include "shutdown.h"
#include "startup_sign_in.h"
#include "support/build_settings.h"
#include "switches.h"
#include "toast.h"
#include "tray.h"
#include "updater/install.h"
#include "updater/update_checks.h"

namespace qm {

namespace {


std::optional<std::string> first_argument() {
    std::vector<std::string> arguments = platform::process().arguments();
    if (arguments.size() < 2) return std::nullopt;
    return arguments[1];
}

Result<Config> load_configuration() {
    log_diagnostic("[STARTUP] Loading configuration...");
    auto config = load_or_migrate_config();
    if (!config) return config.error();
    log_diagnostic("[STARTUP] Configuration loaded successfully");
    return config;
}

void prepare_toasts() {
    install_toast_channel();
    (void)register_toast_window_class();
}

Result<void> install_keyboard_hook() {
    platform::HookHandle handle = platform::kNoHook;
    platform::Status status = platform::keyboard().install_hook(keyboard_hook_proc, handle);
    if (status != platform::kStatusSuccess) return Error(platform::status_text(status));
    // The system may report success without a handle; the hook works, but cannot be removed at exit.
    if (handle == platform::kNoHook)
        fmt::print(stderr, "Warning: The keyboard hook was installed without a handle; it stays until the process ends\n");
    auto shared = hook_state_handle();
    shared->lock()->hook = handle;
    return {};
}

LoopSnapshot first_loop_snapshot() {
    LoopSnapshot snapshot = new_loop_snapshot();
    refresh_loop_snapshot(snapshot);
    return snapshot;
}

void hand_config_to_engine(Config config) {
    auto shared = hook_state_handle();
    auto state = shared->lock();
    state->enabled = config.enabled;
    state->config = std::move(config);
    rebuild_trigger_lookup(*state);
    // A changed enabled flag asks the cloud sync for a background sync here, once it exists.
}

// Start-up reads the whole store more than once; the allocator keeps those freed pages unless told,
// and the program then idles for hours.
void release_freed_memory() {
#ifdef __GLIBC__
    (void)::malloc_trim(0);
#endif
}

// The start instant, the one instance and the one first argument; none when the program ends here.
Result<std::optional<InstanceCheck>> take_instance_and_argument() {
    mark_process_start();
    register_url_scheme_or_warn();
    const std::optional<std::string> argument = first_argument();
    const bool sign_in_link = argument && argument->starts_with(kSignInLinkPrefix);
    auto instance = check_single_instance(sign_in_link ? std::optional<std::string_view>(*argument) : std::nullopt);
    if (!instance) return instance.error();
    if (instance->role == InstanceRole::AnotherRunning) return std::optional<InstanceCheck>();
    // A sign-in link is completed here with the sign-in window; it is never examined as a switch.
    if (argument && !sign_in_link) {
        auto outcome = run_command_line_switch(*argument);
        if (!outcome) return outcome.error();
        if (*outcome == SwitchOutcome::EndProgram) return std::optional<InstanceCheck>();
    }
    log_diagnostic("[STARTUP] Platform backend: {}", platform::backend().name());
    return std::optional<InstanceCheck>(std::move(*instance));
}

}  // namespace

Result<std::optional<StartedProgram>> start_up() {
    auto instance = take_instance_and_argument();
    if (!instance) return instance.error();
    if (!*instance) return std::optional<StartedProgram>();
    auto config = load_configuration();
    if (!config) return config.error();
    load_env_file();
    evaluate_startup_auth_state();
    prepare_toasts();
    if (auto overlay = create_overlay_window(); !overlay) return overlay.error();
    if (auto hook = install_keyboard_hook(); !hook) return hook.error();
    StartedProgram started{std::move(**instance), MainLoop{}};
    started.loop.snapshot = first_loop_snapshot();
    hand_config_to_engine(std::move(*config));
    if (auto tray = build_first_tray_menu(); !tray) return tray.error();
    show_first_run_notification();
    updater::announce_applied_update();
    updater::delete_old_installers();
    updater::start_initial_update_check();
    restore_startup_sign_in();
    release_freed_memory();
    return std::optional<StartedProgram>(std::move(started));
}

Result<void> run_program() {
    mark_main_thread();
    if (auto endpoints = apply_test_endpoints(); !endpoints) return endpoints;
    auto started = start_up();
    if (!started) return started.error();
    if (!*started) return {};
    ShutdownInitiator initiator = run_main_loop((*started)->loop);
    return shut_down(initiator);
}

}  // namespace qm
