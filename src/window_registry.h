#pragma once
// The process-wide table of the program's own open windows: at most one of each kind, and the
// any-window-open flag the tray menu reads.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qm {

enum class WindowKind : std::uint8_t {
    TriggersEditor,
    About,
    PinSetup,
    PinVerification,
    ConflictResolution,
    FirstRunNotification,
    AuthDialog,
    CloudBackupDialog,
    PinManagement,
    ImportDialog,
    ConfigOperationInProgress,
};

// The kind's name as log lines write it ("TriggersEditor").
[[nodiscard]] std::string_view window_kind_name(WindowKind kind);

using WindowId = std::uint32_t;

struct WindowEntry {
    WindowId id = 0;
    WindowKind kind = WindowKind::TriggersEditor;
    bool open = false;
    std::optional<std::thread> close_handle;  // the window's thread, joined by close_all_windows
};

struct WindowRegistry {
    std::map<WindowId, WindowEntry> windows;  // entries are never removed
    WindowId next_id = 1;
};

// None when a window of that kind is open; else registers one and gives its id.
[[nodiscard]] std::optional<WindowId> try_open_window(WindowKind kind);
// Registers a window without looking for an open one of its kind.
WindowId register_window(WindowKind kind);
// Gives an open entry the thread that runs its window; close_all_windows waits for it.
// False when the id is unknown or closed, or already has a thread (the new one is then detached).
bool attach_close_handle(WindowId id, std::thread thread);
void mark_window_closed(WindowId id);
[[nodiscard]] bool is_window_open(WindowKind kind);
[[nodiscard]] std::size_t open_window_count();
[[nodiscard]] std::vector<WindowId> open_window_ids();
// "About(2)" for each id that has an entry; unknown ids are skipped.
[[nodiscard]] std::vector<std::string> describe_open_windows(const std::vector<WindowId>& ids);
// Waits for every open window's thread (without holding the registry, so a window may mark itself
// closed meanwhile), marks all closed and clears any_window_open.
void close_all_windows();
// True while at least one registered window is open; read without the registry lock.
[[nodiscard]] bool any_window_open();

// Asks the main loop to end, closing the open windows; any thread may ask. Nothing clears it.
void request_shutdown();
[[nodiscard]] bool shutdown_requested();

// The text an opener shows when its window is already open; none for kinds no opener refuses.
[[nodiscard]] std::optional<std::string_view> already_open_message(WindowKind kind);
// Posts that text as an information toast (nothing for kinds without one).
void notify_already_open(WindowKind kind);

// Tests only: marks the registry lock as left by a failed holder.
void poison_window_registry_for_tests();

}  // namespace qm
