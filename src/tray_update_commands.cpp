/*
 * Runs the tray's two update commands. run_update_item reparses the offer stored by the last check
 * and shows the optional update window for it, with no new check. run_check_for_updates creates an
 * updater, runs the check through run_blocking, and passes the result to act_on_check, which picks
 * a dialog or a toast by outcome. run_update_item rebuilds the menu only after a skip;
 * run_check_for_updates rebuilds it on every path, failures included.
 */
#include "tray_update_commands.h"

#include <cstdio>

#include <fmt/format.h>

#include "database.h"
#include "hardware_id.h"
#include "runtime.h"
#include "toast.h"
#include "updater/update_checks.h"
#include "updater/update_window.h"
#include "window_registry.h"

namespace qm {

namespace {

using namespace updater;

// The database lock is released when the block ends, before parsing. Absent, empty or unparseable
// text all mean no offer, so the item then does nothing.
std::optional<UpdateInfo> stored_offer() {
    std::optional<std::string> stored;
    {
        Database db = database_handle();
        auto lock = db.lock();
        if (!lock) return std::nullopt;
        if (auto value = get_setting(lock->conn(), "available_update_info")) stored = *value;
    }
    if (!stored || stored->empty()) return std::nullopt;
    auto parsed = parse_update_info(*stored);
    if (auto* info = std::get_if<UpdateInfo>(&parsed)) return std::move(*info);
    return std::nullopt;
}

// True when the user chose to skip the release.
bool run_optional_update_window(const outcome::UpdateAvailable& offer) {
    // Closing the window, or any choice other than skipping, records nothing and returns false.
    if (run_update_dialog(offer) != UpdateDialogChoice::SkipVersion) return false;
    skip_update_version(offer.update.version);
    show_toast(fmt::format("Version {} will not be shown again.", offer.update.version), false);
    return true;
}

// The outcome alternatives are tested first. The skipped-version note is read only when the result
// is none of them. Example: with 2.1.0 skipped and nothing else offered, the toast reads "No new
// version to show (you skipped 2.1.0)."
void act_on_check(const UpdateCheckResult& result, const Updater& updater, const CheckNotes& notes) {
    if (const auto* blocked = std::get_if<outcome::Blocked>(&result)) {
        fmt::print(stderr, "[WARN] [UPDATER] Current version is BLOCKED: {}\n", blocked->message);
        // Only the ExitApp choice asks for shutdown; any other choice keeps the process running.
        if (run_update_dialog(result) == UpdateDialogChoice::ExitApp) request_shutdown();
    } else if (const auto* rollback = std::get_if<outcome::ForceRollback>(&result)) {
        // "Rollback Now" leaves the installation to the caller, as after a background check.
        UpdateDialogOutcome chosen = run_update_dialog_outcome(result);
        // Installs only when the user chose Update and the dialog did not already start an
        // installer, so the installer is not started twice.
        if (chosen.choice == UpdateDialogChoice::Update && !chosen.installer_started)
            install_accepted_rollback(updater, rollback->update, real_update_actions());
    } else if (std::holds_alternative<outcome::ForceUpdate>(result)) {
        (void)run_update_dialog(result);  // its "Update" downloads and starts the installer itself
    } else if (const auto* available = std::get_if<outcome::UpdateAvailable>(&result)) {
        (void)run_optional_update_window(*available);
    } else if (const auto* maintenance = std::get_if<outcome::Maintenance>(&result)) {
        show_toast(maintenance->message, false);
    } else if (notes.skipped_version) {  // a newer version exists; "latest" would mislead
        show_toast(fmt::format("No new version to show (you skipped {}).", *notes.skipped_version), false);
    } else {
        show_toast(fmt::format("Quillmate {} is the latest version.", app_version()), false);
    }
}

}  // namespace

void run_update_item(TrayMenuItems& items) {
    auto offer = stored_offer();
    // The stored offer stays: the item remains until the next check replaces it.
    if (offer && run_optional_update_window(outcome::UpdateAvailable{std::move(*offer), std::nullopt}))
        build_tray_menu(items);
}

void run_check_for_updates(TrayMenuItems& items) {
    auto updater = create_updater();
    if (!updater) {
        fmt::print(stderr, "[ERROR] [UPDATER] Failed to create updater: {}\n", updater.error().display());
        show_toast(fmt::format("Failed to check for updates: {}", updater.error().display()), true);
        build_tray_menu(items);
        return;
    }
    // On the main thread the bridge keeps pumping, so the keyboard stays alive during a slow answer.
    CheckNotes notes;
    // notes is captured by reference: the check fills it and act_on_check reads it afterwards.
    auto checked = run_blocking([&] { return check_for_updates(updater.value(), real_sleeper(), notes); });
    if (!checked) {
        fmt::print(stderr, "[ERROR] [UPDATER] Update check failed: {}\n", checked.error().display());
        show_toast(fmt::format("Failed to check for updates: {}", checked.error().display()), true);
        build_tray_menu(items);
        return;
    }
    act_on_check(checked.value(), updater.value(), notes);
    build_tray_menu(items);
}

}  // namespace qm
