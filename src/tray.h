#pragma once
// The tray icon and its menu: what it shows, how it is built and rebuilt, and the commands its
// items run.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/tray.h"
#include "support/result.h"

namespace qm {

struct AccountStatus {
    std::optional<std::string> email;  // only when signed in (and the sign-in has one)
    bool signed_in = false;
};

// The stored sign-in counts as signed in while its ID token is valid, or once expired while the
// session is young enough and a refresh token is stored. Any failure reads as signed out.
[[nodiscard]] AccountStatus account_status();
[[nodiscard]] std::string status_line_text(const AccountStatus& status);

// The items a command hangs on, in the order an event is matched against them.
enum class TrayCommand {
    Enabled,
    ShowPopUp,
    DefineTriggers,
    BackupTriggers,
    ExportTriggers,
    ImportTriggers,
    OpenConfigFolder,
    StartWithWindows,
    ChangePin,
    ResetPin,
    SignInOrOut,
    ManageCloudBackups,
    ResolveConflicts,
    AccountDashboard,
    ManageCloudTriggers,
    UpdateAvailable,
    CheckForUpdates,
    About,
    Exit,
};

// The tray state the main thread keeps for the whole run.
struct TrayMenuItems {
    std::unique_ptr<platform::TrayIcon> icon;       // after the first successful build
    std::map<TrayCommand, std::string> item_ids;    // the items the current menu shows
};

// The process's tray state (main thread only), made on first use and never destroyed.
TrayMenuItems& tray_menu_items();

// Everything one build reads, so that the menu's rules are a function of it.
struct TrayMenuInputs {
    bool expansion_enabled = true;
    bool show_popup = true;
    AccountStatus account;
    bool no_window_open = true;
    bool editor_open = false;
    bool about_open = false;
    bool conflicts_open = false;
    std::uint32_t pending_conflicts = 0;
    std::optional<std::string> offered_update;  // the version on offer, when it differs from ours
    bool startup_enabled = false;
};

[[nodiscard]] TrayMenuInputs read_tray_menu_inputs();
// The version an `available_update_info` value offers, when it is one and differs from ours.
[[nodiscard]] std::optional<std::string> offered_update_version(const std::optional<std::string>& stored);

// Builds the menu and a new icon from the inputs, shows the new icon, then drops the old one and
// stores the new handles. On a failure `items` is left as it was.
[[nodiscard]] Result<void> build_tray_menu_from(TrayMenuItems& items, const TrayMenuInputs& inputs);
// The first build, whose failure ends start-up.
[[nodiscard]] Result<void> build_first_tray_menu();
// A rebuild: a failure is written to standard error and the old menu stays.
void build_tray_menu(TrayMenuItems& items);
inline void rebuild_tray_menu(TrayMenuItems& items) { build_tray_menu(items); }
// Drops the icon with its menu (the shutdown's last step).
void drop_tray_icon();

// The icon's pixels: the largest image of `ico` scaled to 32 x 32, or a generated gradient when
// it cannot be decoded. Fails with "Failed to create icon: {}".
[[nodiscard]] Result<platform::TrayImage> tray_icon_image(std::span<const std::uint8_t> ico);
// The icon's pixels from the embedded ICO, or the white fallback; stops the process when even
// that cannot be made.
[[nodiscard]] platform::TrayImage tray_icon_or_fallback();

// Sets menu_rebuild_needed to "true"; the main loop rebuilds the menu at its next settings
// snapshot. Safe from any thread; a failed lock or write is ignored.
void request_menu_rebuild();

// Takes at most one menu event and runs its item's command; true for "Exit". Never waits.
[[nodiscard]] bool handle_tray_events(TrayMenuItems& items);

}  // namespace qm
