#pragma once
// Password-field and caret detection on its own thread, "password-detection", which owns the
// accessibility client. Callers send a request and wait a few milliseconds; every answer is also
// left in a cache, so that a late one still serves the next key-down.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>

#include "platform/types.h"
#include "support/channel.h"
#include "support/clock.h"
#include "support/guarded.h"
#include "support/result.h"

namespace qm {

inline constexpr auto kLookupWait = std::chrono::milliseconds(10);
inline constexpr auto kCaretWait = std::chrono::milliseconds(20);

struct CaretPosition {
    double x = 0;
    double y = 0;
    bool operator==(const CaretPosition&) const = default;
};

struct LookupRequest {
    platform::WindowHandle window = platform::kNoWindow;  // the key of the cache entry
    OneShotSender<bool> reply;
};
struct CaretRequest {
    OneShotSender<std::optional<CaretPosition>> reply;
};
struct ShutdownRequest {};
using PasswordDetectionRequest = std::variant<LookupRequest, CaretRequest, ShutdownRequest>;
using RequestChannel = std::shared_ptr<Channel<PasswordDetectionRequest>>;

struct PasswordFieldEntry {
    MonoTime at;
    bool is_password = false;
};
using PasswordFieldCache = std::unordered_map<platform::WindowHandle, PasswordFieldEntry>;

struct CaretCacheEntry {
    MonoTime at;
    double x = 0;
    double y = 0;
};
using CaretCache = std::optional<CaretCacheEntry>;

struct LastCaretEntry {
    platform::WindowHandle window = platform::kNoWindow;
    std::int32_t x = 0;
    std::int32_t y = 0;
    MonoTime at;
};
using LastCaret = std::optional<LastCaretEntry>;

// The process-wide caches, each behind its own lock; times are from clock().mono_now().
Guarded<PasswordFieldCache>& password_field_cache();
Guarded<CaretCache>& caret_cache();
Guarded<LastCaret>& last_caret();

// Starts the detection thread on the first call; later calls return at once.
void ensure_password_detection();
// Makes the channel and spawns the detached thread; a failed spawn ends the program.
RequestChannel start_password_detection_thread();
// The thread's body: serves requests in arrival order until Shutdown.
void password_detection_loop(RequestChannel requests);

// Starts the thread if needed, sends a Lookup for the window and waits until `wait` after the
// send (real time). An error when the send fails; none when no answer came in time.
[[nodiscard]] Result<std::optional<bool>> request_password_lookup(platform::WindowHandle window,
                                                                  std::chrono::nanoseconds wait = kLookupWait);
// The same for the caret's screen position; the inner none also stands for "no position found".
[[nodiscard]] Result<std::optional<std::optional<CaretPosition>>> request_caret_position(
    std::chrono::nanoseconds wait = kCaretWait);

// With a window, remembers (window, x, y, now) as the last usable caret; returns (x, y).
platform::Point store_last_caret(platform::WindowHandle window, std::int32_t x, std::int32_t y);

// Shutdown: when the thread was ever started, asks it to end; empties the password-field cache and
// forgets the caret.
void shutdown_password_detection();

}  // namespace qm
