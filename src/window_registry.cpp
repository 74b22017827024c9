/*
 * Keeps one process-wide table of windows by id and kind behind a mutex, plus an atomic flag
 * saying whether any entry is open and a separate shutdown flag. Every public call takes a
 * RegistryLock, which always hands over the data, warning only when an earlier holder left through
 * an exception. A window is registered (try_open_window refuses a second of an open kind), may
 * attach the thread that runs it, and is marked closed later. close_all_windows joins the attached
 * threads outside the lock before closing every entry.
 */
#include "window_registry.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/guarded.h"
#include "toast.h"

namespace qm {

namespace {

// Indexed by the WindowKind value, so the order must match the enumerators; .at throws for any
// index past the eleven names.
constexpr std::array<std::string_view, 11> kKindNames = {
    "TriggersEditor",       "About",      "PinSetup",          "PinVerification", "ConflictResolution",
    "FirstRunNotification", "AuthDialog", "CloudBackupDialog", "PinManagement",   "ImportDialog",
    "ConfigOperationInProgress",
};

// A poisoned lock must not stop the registry: unlike Guarded, a holder here always gets the data,
// after a warning.
class RegistryLock {
public:
    RegistryLock();
    ~RegistryLock();
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
    WindowRegistry* operator->() { return &registry(); }
    WindowRegistry& registry();

private:
    std::unique_lock<std::mutex> lock_;
    // The count of exceptions in flight when the lock was taken; a higher count in the destructor
    // means this holder is unwinding.
    int exceptions_;
};

// poisoned is set by a holder left through an exception and is never cleared here.
struct RegistryState {
    std::mutex mutex;
    bool poisoned = false;
    WindowRegistry registry;
};

RegistryState& state() {
    // Allocated once and never freed, so it outlives every static destructor.
    static auto* s = new RegistryState;
    return *s;
}

// Read without the lock by any_window_open; set on each registration and cleared once no entry is
// open.
std::atomic<bool>& open_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

RegistryLock::RegistryLock() : lock_(state().mutex), exceptions_(std::uncaught_exceptions()) {
    if (state().poisoned)
        fmt::print(stderr, "Warning: Failed to acquire window registry lock: {}\n", kPoisonedLockText);
}

RegistryLock::~RegistryLock() {
    if (std::uncaught_exceptions() > exceptions_) state().poisoned = true;
}

WindowRegistry& RegistryLock::registry() { return state().registry; }

bool any_open_locked(const WindowRegistry& registry) {
    for (const auto& [id, entry] : registry.windows)
        if (entry.open) return true;
    return false;
}

WindowId register_locked(WindowRegistry& registry, WindowKind kind) {
    // Ids come from next_id, each one more than the last.
    WindowId id = registry.next_id++;
    registry.windows.emplace(id, WindowEntry{id, kind, true, std::nullopt});
    open_flag().store(true);
    return id;
}

bool kind_open_locked(const WindowRegistry& registry, WindowKind kind) {
    for (const auto& [id, entry] : registry.windows)
        if (entry.open && entry.kind == kind) return true;
    return false;
}

// Takes the handles of open entries only, leaving nullopt behind; a handle that is not joinable is
// dropped.
std::vector<std::thread> take_close_handles_locked(WindowRegistry& registry) {
    std::vector<std::thread> handles;
    for (auto& [id, entry] : registry.windows) {
        if (!entry.open) continue;
        std::optional<std::thread> handle = std::exchange(entry.close_handle, std::nullopt);
        if (handle && handle->joinable()) handles.push_back(std::move(*handle));
    }
    return handles;
}

void wait_for_window_thread(std::thread& thread) {
    // A window thread that shuts the program down cannot wait for itself.
    if (thread.get_id() == std::this_thread::get_id()) thread.detach();
    else thread.join();
}

}  // namespace

std::string_view window_kind_name(WindowKind kind) { return kKindNames.at(static_cast<std::size_t>(kind)); }

std::optional<WindowId> try_open_window(WindowKind kind) {
    RegistryLock lock;
    // The kind check and the registration happen under one lock, so two callers cannot both open
    // the same kind.
    if (kind_open_locked(lock.registry(), kind)) return std::nullopt;
    return register_locked(lock.registry(), kind);
}

// No kind check: several windows of one kind may be registered this way.
WindowId register_window(WindowKind kind) {
    RegistryLock lock;
    return register_locked(lock.registry(), kind);
}

bool attach_close_handle(WindowId id, std::thread thread) {
    {
        RegistryLock lock;
        auto it = lock->windows.find(id);
        // A second handle would replace a thread still to be joined.
        if (it != lock->windows.end() && it->second.open && !it->second.close_handle) {
            it->second.close_handle = std::move(thread);
            return true;
        }
    }
    // Nobody will join it: let it end on its own.
    if (thread.joinable()) thread.detach();
    return false;
}

void mark_window_closed(WindowId id) {
    RegistryLock lock;
    auto it = lock->windows.find(id);
    // Unknown ids are ignored, but the open flag is still brought up to date.
    if (it != lock->windows.end()) it->second.open = false;
    if (!any_open_locked(lock.registry())) open_flag().store(false);
}

bool is_window_open(WindowKind kind) {
    RegistryLock lock;
    return kind_open_locked(lock.registry(), kind);
}

std::size_t open_window_count() {
    RegistryLock lock;
    std::size_t count = 0;
    for (const auto& [id, entry] : lock->windows) count += entry.open ? 1 : 0;
    return count;
}

std::vector<WindowId> open_window_ids() {
    RegistryLock lock;
    std::vector<WindowId> ids;
    for (const auto& [id, entry] : lock->windows)
        if (entry.open) ids.push_back(id);
    return ids;
}

// Ids not in the registry are skipped. A found entry reads like "About(3)".
std::vector<std::string> describe_open_windows(const std::vector<WindowId>& ids) {
    RegistryLock lock;
    std::vector<std::string> out;
    for (WindowId id : ids) {
        auto it = lock->windows.find(id);
        if (it != lock->windows.end()) out.push_back(fmt::format("{}({})", window_kind_name(it->second.kind), id));
    }
    return out;
}

void close_all_windows() {
    // The threads are waited for outside the lock, since a window that ends marks itself closed.
    // A handle attached meanwhile is waited for too, before the entries close.
    for (;;) {
        std::vector<std::thread> handles;
        {
            RegistryLock lock;
            handles = take_close_handles_locked(lock.registry());
            if (handles.empty()) {
                // Reached only once a pass finds no handles, so every thread taken has been waited
                // for before the entries close.
                for (auto& [id, entry] : lock->windows) entry.open = false;
                open_flag().store(false);
                return;
            }
        }
        for (auto& handle : handles) wait_for_window_thread(handle);
    }
}

bool any_window_open() { return open_flag().load(); }

namespace {
// Separate from the registry and its lock; once set, it is never cleared here.
std::atomic<bool>& shutdown_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}
}  // namespace

void request_shutdown() { shutdown_flag().store(true); }

bool shutdown_requested() { return shutdown_flag().load(); }

std::optional<std::string_view> already_open_message(WindowKind kind) {
    // Only these four kinds have a message; every other kind gives nullopt, and
    // notify_already_open shows nothing.
    switch (kind) {
        case WindowKind::TriggersEditor: return "The Triggers Editor is already open. Please close it first.";
        case WindowKind::About: return "The About window is already open. Please close it first.";
        case WindowKind::ConflictResolution:
            return "The Conflict Resolution window is already open. Please close it first.";
        case WindowKind::ConfigOperationInProgress:
            return "Export or import is already in progress. Please close that dialog first.";
        default: return std::nullopt;
    }
}

void notify_already_open(WindowKind kind) {
    if (auto text = already_open_message(kind)) notify(*text, 0);
}

void poison_window_registry_for_tests() {
    // Takes the mutex directly rather than through RegistryLock, so no warning is printed.
    std::lock_guard<std::mutex> lock(state().mutex);
    state().poisoned = true;
}

}  // namespace qm
