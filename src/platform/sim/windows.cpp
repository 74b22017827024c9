/*
 * Runs the message side of the simulated windows area: each thread identifier owns a queue of
 * deliveries (closures) and a queue of posted messages, both under mutex_, with wake_ notified on
 * every post. A pump runs deliveries first, then posted messages, and only then popup paint and
 * timer messages; dispatch_message() hands a message to the procedure registered for its window.
 */
#include "platform/sim/windows.h"

#include <atomic>

namespace qm::platform::sim {

namespace {
// Real threads and simulated application threads draw from one series, so identifiers never clash.
std::atomic<ThreadId> next_thread_id{1};
}  // namespace

ThreadId SimWindows::current_thread_id() {
    // Each thread draws its identifier on its first call and keeps it for life.
    thread_local ThreadId id = next_thread_id.fetch_add(1);
    return id;
}

// Simulated application threads take numbers from the same counter but have no thread of their own
// behind them.
ThreadId SimWindows::new_thread_id() { return next_thread_id.fetch_add(1); }

// Pops one delivery at a time under the lock, so deliveries posted while one runs are also run
// before this returns.
bool SimWindows::run_deliveries() {
    ThreadId self = current_thread_id();
    bool any = false;
    while (true) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto& queue = queues_[self].deliveries;
            if (queue.empty()) break;
            work = std::move(queue.front());
            queue.pop_front();
        }
        work();  // outside the lock: a delivery may post more
        any = true;
    }
    return any;
}

std::optional<Message> SimWindows::peek_message() {
    run_deliveries();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& queue = queues_[current_thread_id()].messages;
        if (!queue.empty()) {
            Message message = queue.front();
            queue.pop_front();
            return message;
        }
    }
    return next_popup_message();  // paint and timer messages come last, as the system makes them
}

void SimWindows::dispatch_message(const Message& message) {
    // Messages for no window, or for a window without a procedure, are dropped; the procedure is
    // copied so it runs unlocked and may itself register or remove procedures.
    if (message.window == kNoWindow) return;
    WindowProcedure procedure;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = procedures_.find(message.window);
        if (it == procedures_.end()) return;
        procedure = it->second;
    }
    procedure(message);
}

Status SimWindows::post_thread_message(ThreadId thread, const Message& message) {
    // A scripted failure returns its status before anything is queued or woken.
    if (auto code = failures_.code(WindowsCall::PostThreadMessage)) return *code;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queues_[thread].messages.push_back(message);
    }
    wake_.notify_all();
    return kStatusSuccess;
}

void SimWindows::post_delivery(ThreadId thread, std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queues_[thread].deliveries.push_back(std::move(work));
    }
    wake_.notify_all();
}

void SimWindows::wait_for_messages(std::chrono::milliseconds timeout) {
    ThreadId self = current_thread_id();
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait also ends for a paint or timer message owed to this thread, not only for posted
    // work; on timeout it simply returns.
    wake_.wait_for(lock, timeout, [&] {
        auto& queue = queues_[self];
        return !queue.deliveries.empty() || !queue.messages.empty() || popup_message_waiting(self);
    });
}

// Repeats until a full pass runs no delivery and dispatches no message, so work created by a
// dispatched message is handled too.
void SimWindows::pump_until_idle() {
    while (true) {
        bool any = run_deliveries();
        while (auto message = peek_message()) {
            dispatch_message(*message);
            any = true;
        }
        if (!any) return;
    }
}

void SimWindows::set_window_procedure(WindowHandle window, WindowProcedure procedure) {
    std::lock_guard<std::mutex> lock(mutex_);
    procedures_[window] = std::move(procedure);
}

void SimWindows::remove_window_procedure(WindowHandle window) {
    std::lock_guard<std::mutex> lock(mutex_);
    procedures_.erase(window);
}

}  // namespace qm::platform::sim
