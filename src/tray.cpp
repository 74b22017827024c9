/*
 * Builds the tray icon and its menu from one snapshot of state, and rebuilds both when asked.
 * read_tray_menu_inputs gathers the engine flags, sign-in status, open windows, stored update
 * offer and autostart state into a TrayMenuInputs. build_menu turns that into a platform menu plus
 * a map from TrayCommand to item identifier. build_tray_menu_from then creates a fresh icon for
 * that menu and only afterwards swaps it into the TrayMenuItems. All builders of one build share a
 * single error slot, so the first platform failure stops further appends and fails the build.
 */
#include "tray.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "app_icon.h"
#include "auth/auth.h"
#include "autostart.h"
#include "database.h"
#include "hardware_id.h"
#include "hook.h"
#include "platform/platform.h"
#include "updater/update_records.h"
#include "window_registry.h"

namespace qm {

namespace {

// Setting written by request_menu_rebuild; only the value "true" is ever written here.
constexpr const char* kMenuRebuildNeededKey = "menu_rebuild_needed";
// The same key is spelled out as a literal in stored_offer in tray_update_commands.cpp; both must
// name one setting, or the menu label and the item's command would read different offers.
constexpr const char* kAvailableUpdateKey = "available_update_info";
constexpr const char* kTooltip = "Quillmate";
// Edge length of every image handed to the tray, so each pixel buffer holds 32 × 32 × 4 = 4096
// bytes.
constexpr std::uint32_t kIconSize = 32;

using ItemIds = std::map<TrayCommand, std::string>;

// Appends to one menu and keeps the identifiers of command items; after the first failure it
// appends nothing more, so a build reads as a plain list of rows.
class Appender {
public:
    // Holds references only, so the menu, id map and error slot must outlive it. Several Appenders
    // may share one error slot and one id map, so a failure while filling a submenu also silences
    // the outer menu.
    Appender(platform::TrayMenu& menu, ItemIds& ids, std::optional<Error>& error)
        : menu_(menu), ids_(ids), error_(error) {}

    void item(TrayCommand command, const std::string& label, bool enabled) {
        if (!error_) keep(command, menu_.append_item(label, enabled));
    }
    void check(TrayCommand command, const std::string& label, bool enabled, bool checked) {
        if (!error_) keep(command, menu_.append_check_item(label, enabled, checked));
    }
    // An item nothing reacts to.
    void plain(const std::string& label, bool enabled) {
        if (error_) return;
        if (auto appended = menu_.append_item(label, enabled); !appended) error_ = appended.error();
    }
    void separator() {
        if (error_) return;
        if (auto appended = menu_.append_separator(); !appended) error_ = appended.error();
    }
    void submenu(const std::string& label, bool enabled, std::unique_ptr<platform::TrayMenu> inner) {
        if (error_) return;
        if (auto appended = menu_.append_submenu(label, enabled, std::move(inner)); !appended)
            error_ = appended.error();
    }

private:
    // A failed append records the error and leaves the id map untouched, so a command is never
    // mapped to an item that was not created.
    void keep(TrayCommand command, Result<std::string> id) {
        if (!id) error_ = id.error();
        else ids_[command] = std::move(*id);
    }

    platform::TrayMenu& menu_;
    ItemIds& ids_;
    std::optional<Error>& error_;
};

// Its PIN submenu uses the same id map and error slot, so those commands are matched like
// top-level ones and a failure inside it stops the rest of the build. Every item here is enabled
// only while no window is open. If the error is already set on entry, the returned menu stays
// empty.
std::unique_ptr<platform::TrayMenu> options_menu(const TrayMenuInputs& in, ItemIds& ids, std::optional<Error>& error) {
    auto& tray = platform::tray();
    const bool w = in.no_window_open;
    auto options = tray.new_menu();
    Appender add(*options, ids, error);
    // The cloud rows and their separator appear only when signed in.
    if (in.account.signed_in) {
        add.item(TrayCommand::BackupTriggers, "Backup Triggers to Cloud", w);
        add.item(TrayCommand::ManageCloudBackups, "Manage Cloud Backups", w);
        add.separator();
    }
    add.item(TrayCommand::ExportTriggers, "Export Triggers...", w);
    add.item(TrayCommand::ImportTriggers, "Import Triggers...", w);
    add.separator();
    add.check(TrayCommand::StartWithWindows, "Start with Windows", w, in.startup_enabled);
    auto pin = tray.new_menu();
    Appender add_pin(*pin, ids, error);
    add_pin.item(TrayCommand::ChangePin, "Change PIN", w);
    add_pin.item(TrayCommand::ResetPin, "Reset PIN", w);
    add.submenu("PIN Management", w, std::move(pin));
    add.item(TrayCommand::OpenConfigFolder, "Open Config Folder", w);
    return options;
}

// Without an email, one top-level item serves for signing in. With one, an Account submenu holds
// the dashboard and a sign-out item under the same SignInOrOut command. Only one branch runs per
// build, so the id map holds a single identifier for that command.
void add_account_rows(Appender& add, const TrayMenuInputs& in, ItemIds& ids, std::optional<Error>& error) {
    const bool w = in.no_window_open;
    if (!in.account.email) {
        add.item(TrayCommand::SignInOrOut, "Sign in / Sign up", w);
        return;
    }
    auto account = platform::tray().new_menu();
    Appender add_account(*account, ids, error);
    add_account.item(TrayCommand::AccountDashboard, "Account Dashboard", w);
    add_account.separator();
    if (in.account.signed_in) add_account.item(TrayCommand::ManageCloudTriggers, "Manage Cloud Triggers", w);
    add_account.separator();
    add_account.item(TrayCommand::SignInOrOut, fmt::format("\tSign out {}", *in.account.email), w);
    add.submenu("Account", w, std::move(account));
}

// Exactly one gives the singular label; 3 gives "Resolve Conflicts (3 pending)". build_menu asks
// only when the count is above zero.
std::string conflicts_label(std::uint32_t count) {
    if (count == 1) return "Resolve Conflict (1 pending)";
    return fmt::format("Resolve Conflicts ({} pending)", count);
}

// Menu and ids travel together, so a failed build commits neither.
struct BuiltMenu {
    std::unique_ptr<platform::TrayMenu> menu;
    ItemIds ids;
};

// Lays out the top-level rows in display order. The no-window flag enables nearly every item, so
// while any window is open the menu is mostly greyed out. The status line is always disabled.
// Example: signed in with no window open and the editor closed, Define Triggers is enabled; signed
// out, it stays disabled.
Result<BuiltMenu> build_menu(const TrayMenuInputs& in) {
    const bool w = in.no_window_open;
    BuiltMenu built{platform::tray().new_menu(), {}};
    std::optional<Error> error;
    Appender add(*built.menu, built.ids, error);
    // The tick shows expansion as on only when it is enabled and no window is open, so opening any
    // window clears the tick without changing the engine's state.
    add.check(TrayCommand::Enabled, "Enabled", w, in.expansion_enabled && w);
    add.check(TrayCommand::ShowPopUp, "Show Pop-Up", w, in.show_popup);
    add.item(TrayCommand::DefineTriggers, "Define Triggers", in.account.signed_in && w && !in.editor_open);
    add.separator();
    // options_menu runs before this append and shares the error slot, so a failure inside it is
    // seen here and the submenu is not appended.
    add.submenu("Options", w, options_menu(in, built.ids, error));
    add.separator();
    if (in.pending_conflicts > 0)
        add.item(TrayCommand::ResolveConflicts, conflicts_label(in.pending_conflicts), w && !in.conflicts_open);
    add_account_rows(add, in, built.ids, error);
    add.separator();
    if (in.offered_update)
        add.item(TrayCommand::UpdateAvailable, fmt::format("Update Available (v{})", *in.offered_update), w);
    add.item(TrayCommand::CheckForUpdates, "Check for Updates", w);
    add.item(TrayCommand::About, "About ..", w && !in.about_open);
    add.plain(status_line_text(in.account), false);
    add.item(TrayCommand::Exit, "Exit", w);
    // A failure anywhere in the build, a submenu included, discards the whole menu.
    if (error) return *error;
    return built;
}

// Fallback pixels for an ICO that cannot be decoded; already 32 × 32, so no scaling follows.
// Channel 2 ramps with x + y: 0 at the top-left, 31 × 255 / 64 = 123 on the anti-diagonal, 62 ×
// 255 / 64 = 247 at the bottom-right.
RgbaImage gradient_image() {
    RgbaImage image{kIconSize, kIconSize, std::vector<std::uint8_t>(kIconSize * kIconSize * 4)};
    for (std::uint32_t y = 0; y < kIconSize; ++y) {
        for (std::uint32_t x = 0; x < kIconSize; ++x) {
            std::uint8_t* pixel = &image.pixels[(y * kIconSize + x) * 4];
            pixel[0] = 50;
            pixel[1] = 150;
            pixel[2] = static_cast<std::uint8_t>((x + y) * 255 / 64);
            pixel[3] = 255;
        }
    }
    return image;
}

// A failed lock or read gives no offer. The text returned is still raw and is parsed by
// offered_update_version.
std::optional<std::string> stored_update_offer() {
    Database db = database_handle();
    auto lock = db.lock();
    if (!lock) return std::nullopt;
    auto value = get_setting(lock->conn(), kAvailableUpdateKey);
    if (!value) return std::nullopt;
    return *value;
}

}  // namespace

AccountStatus account_status() {
    std::optional<AuthToken> token;
    {
        // The lock lives only in this block, so the expiry checks below run without holding the
        // database.
        Database db = database_handle();
        auto lock = db.lock();
        if (!lock) return {};
        auto loaded = load_auth_token(lock->conn());
        // A failed load and an absent token both give the default status: signed out, no email.
        if (!loaded || !*loaded) return {};
        token = std::move(**loaded);
    }
    // Example: an expired token still counts as signed in while the session is not too old and a
    // refresh token is stored. With an empty refresh token it does not.
    const bool signed_in = !is_token_expired(token->expires_at) ||
                           (!is_session_too_old(token->created_at) && !token->refresh_token.empty());
    AccountStatus status;
    status.signed_in = signed_in;
    // A signed-in token with an empty email leaves email unset, so the status line then reads
    // "Sign-In Required" although signed_in is true.
    if (signed_in && !token->email.empty()) status.email = token->email;
    return status;
}

std::string status_line_text(const AccountStatus& status) {
    if (status.email) return fmt::format("Status: Signed In ({})", *status.email);
    return "Status: Sign-In Required";
}

TrayMenuItems& tray_menu_items() {
    // The pointer is never deleted, so no destructor runs for it at exit and the icon it holds
    // goes only when code resets it. A function-local static is initialised once, even under
    // concurrent first calls.
    static auto* items = new TrayMenuItems;
    return *items;
}

// Gives nothing for an absent or empty value, for text that parses to anything but an UpdateInfo,
// and for the running version. Versions are compared as whole strings: "1.5.0" against a running
// "1.4.0" yields "1.5.0", shown as "Update Available (v1.5.0)".
std::optional<std::string> offered_update_version(const std::optional<std::string>& stored) {
    if (!stored || stored->empty()) return std::nullopt;
    auto info = updater::parse_update_info(*stored);
    const auto* release = std::get_if<updater::UpdateInfo>(&info);
    if (!release || release->version == app_version()) return std::nullopt;
    return release->version;
}

TrayMenuInputs read_tray_menu_inputs() {
    TrayMenuInputs in;
    {
        // The engine lock ends with this block, before account_status and the window and autostart
        // queries below, so none of them runs while the engine is locked.
        auto shared = hook_state_handle();
        auto state = shared->lock();
        in.expansion_enabled = state->enabled;
        in.show_popup = state->config.show_popup;
    }
    in.account = account_status();
    in.no_window_open = !any_window_open();
    in.editor_open = is_window_open(WindowKind::TriggersEditor);
    in.about_open = is_window_open(WindowKind::About);
    in.conflicts_open = is_window_open(WindowKind::ConflictResolution);
    // The count of pending sync conflicts comes from the cloud sync's queue once that exists.
    in.offered_update = offered_update_version(stored_update_offer());
    in.startup_enabled = is_startup_enabled();
    return in;
}

// A decode failure falls back to the gradient. Any other size, such as a 256 × 256 image, is
// resampled to 32 × 32 with a Lanczos-3 filter.
Result<platform::TrayImage> tray_icon_image(std::span<const std::uint8_t> ico) {
    auto decoded = decode_ico(ico);
    RgbaImage image = decoded ? std::move(*decoded) : gradient_image();
    if (image.width != kIconSize || image.height != kIconSize) image = scale_lanczos3(image, kIconSize, kIconSize);
    auto made = platform::tray().make_image(std::move(image.pixels), kIconSize, kIconSize);
    if (!made) return make_error("Failed to create icon: {}", made.error().message());
    return made;
}

// A broken embedded icon only costs a warning. If even the all-255 buffer cannot be turned into an
// image, the process ends, since no icon can be created without one.
platform::TrayImage tray_icon_or_fallback() {
    auto image = tray_icon_image(app_icon_ico());
    if (image) return std::move(*image);
    fmt::print(stderr, "Warning: Failed to load icon: {}. Using default.\n", image.error().message());
    auto white = platform::tray().make_image(std::vector<std::uint8_t>(kIconSize * kIconSize * 4, 255), kIconSize,
                                             kIconSize);
    if (white) return std::move(*white);
    fmt::print(stderr, "CRITICAL: Failed to create fallback icon: {}\n", white.error().message());
    fmt::print(stderr, "Failed to create fallback icon - application cannot continue\n");
    // std::abort does not flush stdio buffers, so the messages are flushed first.
    std::fflush(stderr);
    std::abort();
}

// The menu is built before any image is made, so a menu failure returns without touching the icon.
// create_icon takes ownership of the menu. The id map is replaced only after the new icon exists,
// so clicks on items of the old menu no longer find a command.
Result<void> build_tray_menu_from(TrayMenuItems& items, const TrayMenuInputs& inputs) {
    auto built = build_menu(inputs);
    if (!built) return built.error();
    platform::TrayImage image = tray_icon_or_fallback();
    auto icon = platform::tray().create_icon(std::move(built->menu), kTooltip, image);
    if (!icon) return icon.error();
    // The new icon is already visible; only now does the old one go.
    items.icon.reset();
    items.icon = std::move(*icon);
    items.item_ids = std::move(built->ids);
    return ok_result();
}

Result<void> build_first_tray_menu() { return build_tray_menu_from(tray_menu_items(), read_tray_menu_inputs()); }

void build_tray_menu(TrayMenuItems& items) {
    if (auto built = build_tray_menu_from(items, read_tray_menu_inputs()); !built)
        fmt::print(stderr, "Failed to rebuild tray menu: {}\n", built.error().message());
}

void drop_tray_icon() { tray_menu_items().icon.reset(); }

// A failed lock returns quietly and the write's own result is discarded, so the caller gets no
// signal either way.
void request_menu_rebuild() {
    Database db = database_handle();
    auto lock = db.lock();
    if (!lock) return;
    (void)set_setting(lock->conn(), kMenuRebuildNeededKey, "true");
}

}  // namespace qm
