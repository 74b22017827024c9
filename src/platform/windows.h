#pragma once
// Windows: the per-thread message queue and pump. Foreground window, styles, focus and caret,
// client geometry, screen, cursor and popup windows with timers, paint and mouse messages join here.

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/types.h"

namespace qm::platform {

using ThreadId = std::uint32_t;

struct Message {
    WindowHandle window = kNoWindow;  // none for a thread message
    std::uint32_t id = 0;
    std::uint64_t wparam = 0;
    std::int64_t lparam = 0;
};

class Windows {
public:
    virtual ~Windows() = default;
    // The calling thread's identifier (GetCurrentThreadId).
    virtual ThreadId current_thread_id() = 0;
    // PeekMessage with removal: first delivers what the thread owes (hook callbacks, input queued
    // from other threads), then takes one posted message, if any.
    virtual std::optional<Message> peek_message() = 0;
    // Hands a message to its window's procedure (DispatchMessage); thread messages go nowhere.
    virtual void dispatch_message(const Message& message) = 0;
    virtual Status post_thread_message(ThreadId thread, const Message& message) = 0;
    // Blocks until the calling thread has something to pump or the time-out passes.
    virtual void wait_for_messages(std::chrono::milliseconds timeout) = 0;
};

// Pumps the calling thread until nothing is pending; true when anything was handled.
bool pump_pending_messages();

}  // namespace qm::platform
