#pragma once
// The update window: shows a check's outcome, downloads and starts an installer, returns the choice.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "gui/window.h"
#include "support/channel.h"
#include "support/guarded.h"
#include "updater/install.h"
#include "updater/update_records.h"
#include "updater/updater.h"

namespace qm::updater {

enum class UpdateDialogChoice { Update, RemindLater, SkipVersion, Dismissed, ExitApp };

// Opens the window on the calling thread and blocks until it closes; Dismissed when closed
// without a decision. Update after its own download means the installer has been started.
[[nodiscard]] UpdateDialogChoice run_update_dialog(const UpdateCheckResult& result);

// What the window ended with, and whether its own download handed an installer to the launcher;
// a caller installs a release only for Update without that.
struct UpdateDialogOutcome {
    UpdateDialogChoice choice = UpdateDialogChoice::Dismissed;
    bool installer_started = false;
    bool operator==(const UpdateDialogOutcome&) const = default;
};
[[nodiscard]] UpdateDialogOutcome run_update_dialog_outcome(const UpdateCheckResult& result);

// Messages from the download task to the window.
namespace download_event {
struct Progress {
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;  // 0 when the server announced none
};
struct Completed {
    std::filesystem::path path;
};
struct Failed {
    std::string text;
};
}  // namespace download_event
using DownloadEvent = std::variant<download_event::Progress, download_event::Completed, download_event::Failed>;
using DownloadEvents = Channel<DownloadEvent>;

// The work the window hands to the runtime; tests put in their own.
struct UpdateDialogServices {
    std::function<UpdateResult<Updater>()> create_updater;
    std::function<UpdateResult<std::filesystem::path>(const Updater&, const UpdateInfo&, const DownloadProgress&)>
        download;
    std::function<UpdateResult<void>(const Updater&, const std::filesystem::path&, const UpdateInfo&)> launch;
};
[[nodiscard]] UpdateDialogServices real_update_dialog_services();

struct UpdateDialogState {
    std::optional<UpdateInfo> update;  // the outcome's release, when it carries one
    UpdateCheckResult result;
    // Lives as long as the window; each download gets its own hold of it. Closed with the window,
    // so a download that outlives it reports to nobody.
    std::shared_ptr<DownloadEvents> events = std::make_shared<DownloadEvents>();
    UpdateDialogServices services;
    bool downloading = false;
    float progress = 0;
    std::string status_text;
    std::optional<std::string> error_text;
    std::optional<UpdateDialogChoice> choice;
    bool installer_started = false;
};
using SharedUpdateDialogState = std::shared_ptr<Guarded<UpdateDialogState>>;

[[nodiscard]] SharedUpdateDialogState make_update_dialog_state(const UpdateCheckResult& result,
                                                               UpdateDialogServices services);

// Behind the "Update" buttons: starts the window's download, again after a failed one.
void start_update_download(UpdateDialogState& state);
// Sets the error box's text and ends the download state.
void set_update_dialog_error(UpdateDialogState& state, std::string text);
// Takes every waiting download event and applies it; true when any arrived (a repaint is due).
bool drain_download_events(UpdateDialogState& state);
void apply_download_event(UpdateDialogState& state, const DownloadEvent& event);
// "Downloading... 1.5 MB / 3.0 MB", or "Downloading... 1.5 MB" without a total.
[[nodiscard]] std::string download_status_text(std::uint64_t downloaded, std::uint64_t total);

// The window's extra height for an error text, and its inner size.
[[nodiscard]] int error_extra_height(const std::optional<std::string>& error_text);
inline constexpr gui::WindowSize kUpdateWindowSize{450, 280};
[[nodiscard]] gui::WindowSize update_window_size(const std::optional<std::string>& error_text);
// The date part of a release date: its first ten bytes when longer, never cutting a character.
[[nodiscard]] std::string release_date_shown(const std::string& release_date);
// "12.3 MB"
[[nodiscard]] std::string megabytes_text(std::uint64_t bytes);

// The window's title by outcome ("Update Available", ...).
[[nodiscard]] std::string update_window_title(const UpdateCheckResult& result);
[[nodiscard]] UpdateDialogOutcome dialog_outcome(const UpdateDialogState& state);

struct UpdateDialogApp {
    SharedUpdateDialogState state;
};
[[nodiscard]] UpdateDialogApp create_update_dialog_app(SharedUpdateDialogState state);
// One frame: download events, the window's height, the body; closes once a choice exists. The
// state stays locked for the whole frame, so the buttons' actions run under the lock.
void update_dialog_window_update(UpdateDialogApp& app, gui::Frame& frame);
[[nodiscard]] gui::WindowOptions update_dialog_options(const UpdateCheckResult& result);
// Runs the window on a prepared state until it closes; the choice is left in the state.
[[nodiscard]] Result<void> run_update_dialog_window(const SharedUpdateDialogState& state);

}  // namespace qm::updater
