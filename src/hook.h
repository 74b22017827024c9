#pragma once
// The keyboard engine: the process-wide HookState, the trigger lookup built from the store, and the
// low-level hook procedure that keeps the typed buffer, finds a trigger at its end, holds it as the
// pending match and has the replacement typed on Space, Tab or Enter.
//
// Lock order: the HookState lock before the database lock. The HookState lock is released before
// the overlay is touched and before a replacement is typed.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config.h"
#include "database.h"
#include "platform/keyboard.h"

namespace qm {

inline constexpr std::size_t kTypedBufferReserve = 256;
inline constexpr std::size_t kTypedBufferLimit = 201;  // reaching it trims the buffer...
inline constexpr std::size_t kTypedBufferKeep = 150;   // ...to its last bytes
// The most the typed buffer holds; a longer trigger can never match.
inline constexpr std::size_t kTypedBufferMaxBytes = kTypedBufferLimit - 1;
inline constexpr std::size_t kMaxSearchBytes = 1'000;

struct PendingMatch {
    std::string trigger;
    std::string replacement;  // clear text
    bool is_sensitive = false;
};

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <typename Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// Finds the list walk's first match without walking: a trigger matches only the buffer's suffix of
// its own length, so per length (longest first) one look-up of that suffix decides.
struct WalkIndex {
    std::vector<std::size_t> lengths;        // every trigger length in bytes, longest first
    TextMap<std::size_t> first_position;     // trigger text → its first place in sorted_triggers
};

struct TriggerLookup {
    TextMap<StoredMapping> exact_map;  // a later duplicate replaces an earlier one
    // Longest trigger first; equal lengths keep the store's order (newest first).
    std::vector<std::pair<std::string, StoredMapping>> sorted_triggers;
    WalkIndex walk_index;
};

struct HookState {
    std::string typed_buffer;  // only what vk_to_char produces: ASCII
    Config config;
    TriggerLookup lookup;
    Database database;
    std::optional<PendingMatch> pending_match;
    bool enabled = true;
    std::optional<platform::HookHandle> hook;  // present once start-up has installed the hook
};

// The HookState behind a plain mutex: a holder that fails does not poison it.
class SharedHookState {
public:
    explicit SharedHookState(HookState state) : state_(std::move(state)) {}

    class Lock {
    public:
        HookState& operator*() { return *state_; }
        HookState* operator->() { return state_; }
        // Releases early; the state must not be touched afterwards.
        void unlock() { lock_.unlock(); }

    private:
        friend class SharedHookState;
        Lock(std::unique_lock<std::mutex> lock, HookState* state) : lock_(std::move(lock)), state_(state) {}
        std::unique_lock<std::mutex> lock_;
        HookState* state_;
    };

    [[nodiscard]] Lock lock() { return Lock(std::unique_lock<std::mutex>(mutex_), &state_); }

private:
    std::mutex mutex_;
    HookState state_;
};

// A new HookState: empty buffer, default configuration, the shared store, tables from the store.
[[nodiscard]] HookState init_hook_state();
// The process's HookState, made on first use and never destroyed.
[[nodiscard]] std::shared_ptr<SharedHookState> hook_state_handle();

// Refills the tables from the store; on a failure they stay as they were. The caller holds the
// HookState lock.
void rebuild_trigger_lookup(HookState& state);
// Locks the HookState and rebuilds its tables.
void reload_trigger_lookup();
// Locks the HookState, overwrites the typed buffer's storage with zeros and empties it.
void clear_typed_buffer();
// Locks the HookState and drops the pending match (the overlay is left alone).
void clear_pending_match();

// The low-level keyboard hook procedure; no event is ever swallowed.
std::int64_t keyboard_hook_proc(int code, std::uint32_t message, const platform::KeyEvent& event);
void handle_key_down(std::uint32_t vk);

// The fixed layout: letters (upper case with Shift), digits (Shift ignored), numpad digits and
// operators, the OEM punctuation keys, Tab, Enter (line feed) and Space.
[[nodiscard]] std::optional<char> vk_to_char(std::uint32_t vk);
[[nodiscard]] bool is_ascii_punctuation_char(char32_t c);

// The search, as plain functions over the tables.
void fill_trigger_lookup(TriggerLookup& lookup, std::vector<StoredMapping> mappings);
// The whole buffer in exact_map, else the walk's first match.
[[nodiscard]] const StoredMapping* find_trigger(const TriggerLookup& lookup, std::string_view buffer);
// The walk's first match, through the index.
[[nodiscard]] const StoredMapping* find_walk_match(const TriggerLookup& lookup, std::string_view buffer);
// The walk itself: the first entry whose trigger ends the buffer at a word start.
[[nodiscard]] const StoredMapping* find_walk_match_linear(const TriggerLookup& lookup, std::string_view buffer);

}  // namespace qm
