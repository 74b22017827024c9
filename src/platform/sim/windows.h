#pragma once
// The simulated windows area: per-thread queues of owed deliveries and posted messages.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "platform/windows.h"

namespace qm::platform::sim {

class SimWindows final : public Windows {
public:
    ThreadId current_thread_id() override;
    std::optional<Message> peek_message() override;
    void dispatch_message(const Message& message) override;
    Status post_thread_message(ThreadId thread, const Message& message) override;
    void wait_for_messages(std::chrono::milliseconds timeout) override;

    // Queues work that a thread runs at its next pump (how hook callbacks and cross-thread input
    // reach the thread that must handle them).
    void post_delivery(ThreadId thread, std::function<void()> work);
    // Runs the calling thread's owed deliveries until none is left; true when it ran any.
    bool run_deliveries();
    // Pumps the calling thread (deliveries and messages) until idle.
    void pump_until_idle();
    // A window procedure for dispatch_message (popups register theirs here).
    using WindowProcedure = std::function<std::int64_t(const Message&)>;
    void set_window_procedure(WindowHandle window, WindowProcedure procedure);
    void remove_window_procedure(WindowHandle window);

private:
    struct ThreadQueue {
        std::deque<std::function<void()>> deliveries;
        std::deque<Message> messages;
    };
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<ThreadId, ThreadQueue> queues_;
    std::map<WindowHandle, WindowProcedure> procedures_;
};

}  // namespace qm::platform::sim
