// The update window's state and actions: the download it starts, the events it drains, the
// installer launch it hands to the runtime. The drawing is in update_window_view.cpp.
#include "updater/update_window.h"

#include <cstdio>

#include <fmt/format.h>

#include "runtime.h"
#include "toast.h"

namespace qm::updater {

namespace {

// The severity handed to notify_kind for the launch-failure toast.
constexpr std::uint8_t kWarningSeverity = 2;

// Runs on the runtime; reports only through the channel, never touching the window's state.
void download_update_task(const UpdateDialogServices& services, const Updater& updater, const UpdateInfo& info,
                          const std::shared_ptr<DownloadEvents>& events) {
    // The callback holds its own shared_ptr to the channel, so it stays valid after the window's
    // state is gone. Send results are ignored because a closed channel means nobody is listening.
    auto progress = [events](std::uint64_t downloaded, std::uint64_t total) {
        (void)events->send(download_event::Progress{downloaded, total});
    };
    // The channel gets one final event: Completed with the file's path, or Failed with prefixed
    // text, for example "Download failed: Network error: timeout".
    auto file = services.download(updater, info, progress);
    if (file) {
        (void)events->send(download_event::Completed{file.value()});
    } else {
        (void)events->send(download_event::Failed{fmt::format("Download failed: {}", file.error().display())});
    }
}

// The window has closed by the time this runs, so a failure is told in a toast.
void launch_installer_task(const UpdateDialogServices& services, const Updater& updater,
                           const std::filesystem::path& path, const UpdateInfo& info) {
    // Success returns silently. A failure goes both to stderr and to a toast, because no window is
    // left to show it.
    auto launched = services.launch(updater, path, info);
    if (launched) return;
    std::string text = launched.error().display();
    fmt::print(stderr, "[ERROR] [UPDATER] Failed to launch installer: {}\n", text);
    notify_kind(fmt::format("Failed to launch installer: {}", text), kWarningSeverity);
}

// Called under the window's lock when the download finishes. A fresh updater is created for the
// launch; if creation fails, the error is shown and choice stays unset, so the window stays open.
// installer_started becomes true only when a launch task was actually spawned.
void on_completed(UpdateDialogState& state, const std::filesystem::path& path) {
    state.downloading = false;
    auto updater = state.services.create_updater();
    if (!updater) {
        set_update_dialog_error(state, fmt::format("Failed to initialize updater: {}", updater.error().display()));
        return;
    }
    if (state.update) {
        // The task captures copies of the services, updater, path and release, so it depends on
        // nothing in the window's state after the window closes.
        runtime_handle().spawn([services = state.services, updater = std::move(updater.value()), path,
                                info = *state.update] { launch_installer_task(services, updater, path, info); });
        state.installer_started = true;
    }
    // Setting a choice makes the next frame close the window.
    state.choice = UpdateDialogChoice::Update;
}

}  // namespace

// The real services wrap create_updater, download_and_verify_update and launch_installer; tests
// substitute their own.
UpdateDialogServices real_update_dialog_services() {
    return UpdateDialogServices{
        [] { return create_updater(); },
        [](const Updater& updater, const UpdateInfo& info, const DownloadProgress& progress) {
            return download_and_verify_update(updater, info, progress);
        },
        [](const Updater& updater, const std::filesystem::path& path, const UpdateInfo& info) {
            return launch_installer(updater, path, info);
        },
    };
}

// The release is copied out of the result, so later reads need no variant visit. The state goes
// behind a Guarded lock shared by the window's frames and the caller that reads the outcome
// afterwards.
SharedUpdateDialogState make_update_dialog_state(const UpdateCheckResult& result, UpdateDialogServices services) {
    UpdateDialogState state;
    state.result = result;
    state.services = std::move(services);
    if (const UpdateInfo* offered = offered_release(result)) state.update = *offered;
    return std::make_shared<Guarded<UpdateDialogState>>(std::move(state));
}

// Clearing downloading lets the Update button start a new download after a failure.
void set_update_dialog_error(UpdateDialogState& state, std::string text) {
    state.error_text = std::move(text);
    state.downloading = false;
}

// Clicks while a download runs are ignored. The updater is created before the release check, so a
// creation failure is shown even for outcomes without a release. Progress, status and error are
// reset before the task is spawned.
void start_update_download(UpdateDialogState& state) {
    if (state.downloading) return;
    auto updater = state.services.create_updater();
    if (!updater) {
        set_update_dialog_error(state, fmt::format("Failed to initialize updater: {}", updater.error().display()));
        return;
    }
    // With no release, choice Update is returned while installer_started stays false, which tells
    // the caller to do the install itself.
    if (!state.update) {  // nothing to download here: the caller decides
        state.choice = UpdateDialogChoice::Update;
        return;
    }
    state.downloading = true;
    state.progress = 0;
    state.status_text = "Starting download...";
    state.error_text.reset();
    runtime_handle().spawn([services = state.services, updater = std::move(updater.value()), info = *state.update,
                            events = state.events] { download_update_task(services, updater, info, events); });
}

// Uses decimal megabytes: 1,500,000 of 3,000,000 bytes gives "Downloading... 1.5 MB / 3.0 MB".
std::string download_status_text(std::uint64_t downloaded, std::uint64_t total) {
    double mb = static_cast<double>(downloaded) / 1'000'000;
    if (total == 0) return fmt::format("Downloading... {:.1f} MB", mb);
    return fmt::format("Downloading... {:.1f} MB / {:.1f} MB", mb, static_cast<double>(total) / 1'000'000);
}

// A Progress event with total 0 leaves the bar where it was and only updates the text. For
// example, 750,000 of 3,000,000 bytes sets progress to 0.25.
void apply_download_event(UpdateDialogState& state, const DownloadEvent& event) {
    if (const auto* failed = std::get_if<download_event::Failed>(&event)) {
        set_update_dialog_error(state, failed->text);
    } else if (const auto* p = std::get_if<download_event::Progress>(&event)) {
        if (p->total != 0)
            state.progress = static_cast<float>(static_cast<double>(p->downloaded) / static_cast<double>(p->total));
        state.status_text = download_status_text(p->downloaded, p->total);
    } else if (const auto* done = std::get_if<download_event::Completed>(&event)) {
        on_completed(state, done->path);
    }
}

// Every waiting event is taken off the channel first and then applied in arrival order.
bool drain_download_events(UpdateDialogState& state) {
    std::vector<DownloadEvent> waiting;
    while (auto event = state.events->try_recv()) waiting.push_back(std::move(*event));
    for (const auto& event : waiting) apply_download_event(state, event);
    return !waiting.empty();
}

// Counts about 45 bytes per line, rounded up. A 100-byte text gives 3 lines and 124 pixels; a
// one-line or empty text computes 84 or 64 and is raised to the 90 minimum.
int error_extra_height(const std::optional<std::string>& error_text) {
    if (!error_text) return 0;
    const auto lines = static_cast<int>((error_text->size() + 44) / 45);
    return std::max(90, 20 * lines + 64);
}

gui::WindowSize update_window_size(const std::optional<std::string>& error_text) {
    return {kUpdateWindowSize.width, kUpdateWindowSize.height + error_extra_height(error_text)};
}

// A text of up to nine bytes is returned whole. For longer texts, byte 10 is checked; at size
// exactly ten it is the string's terminating null, which is never a continuation byte, so the cut
// stays at 10.
std::string release_date_shown(const std::string& release_date) {
    if (release_date.size() <= 9) return release_date;
    std::size_t cut = 10;
    // A UTF-8 continuation byte at the cut means it would split a character.
    while (cut > 0 && (static_cast<unsigned char>(release_date[cut]) & 0xC0) == 0x80) --cut;
    // When byte 10 is inside a multi-byte character, the cut steps back to that character's lead
    // byte, so the whole character is left out.
    return release_date.substr(0, cut);
}

std::string megabytes_text(std::uint64_t bytes) {
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1'000'000);
}

// Indexed by the variant's alternative index, so the titles must follow the outcome order in
// update_records.h; for example, Blocked gives "Security Update Required".
std::string update_window_title(const UpdateCheckResult& result) {
    static constexpr const char* kTitles[] = {"Security Update Required", "Rollback Required", "Update Required",
                                              "Update Available",         "Maintenance",       "No Update Available"};
    return kTitles[result.index()];
}

// No choice yet, as when the window was closed by its frame, reads as Dismissed.
UpdateDialogOutcome dialog_outcome(const UpdateDialogState& state) {
    return {state.choice.value_or(UpdateDialogChoice::Dismissed), state.installer_started};
}

// The result and the channel are copied under a short lock that is released before the window
// runs, because every frame takes the same lock. A failed lock returns its error without opening
// the window.
Result<void> run_update_dialog_window(const SharedUpdateDialogState& state) {
    UpdateCheckResult result;
    std::shared_ptr<DownloadEvents> events;
    {
        auto held = state->lock();
        if (!held) return held.error();
        result = (*held)->result;
        events = (*held)->events;
    }
    auto app = std::make_shared<UpdateDialogApp>(create_update_dialog_app(state));
    auto ran = gui::run_window(update_dialog_options(result),
                               [app](gui::Frame& frame) { update_dialog_window_update(*app, frame); });
    // A download still under way finishes unseen: its events go nowhere and no installer starts.
    events->close();
    // The window's own result is returned; the user's choice stays in the state.
    return ran;
}

// When the window fails to open, a warning is logged and the state is still read. A state that
// cannot be locked gives the default outcome: Dismissed, with no installer started.
UpdateDialogOutcome run_update_dialog_outcome(const UpdateCheckResult& result) {
    auto state = make_update_dialog_state(result, real_update_dialog_services());
    if (auto ran = run_update_dialog_window(state); !ran)
        fmt::print(stderr, "[WARN] [UPDATER] Failed to open the update window: {}\n", ran.error().message());
    auto held = state->lock();
    return held ? dialog_outcome(**held) : UpdateDialogOutcome{};
}

// Drops installer_started, so callers of this form cannot tell whether the window already handed
// off an installer.
UpdateDialogChoice run_update_dialog(const UpdateCheckResult& result) {
    return run_update_dialog_outcome(result).choice;
}

}  // namespace qm::updater
