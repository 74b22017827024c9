#pragma once
// The shared asynchronous runtime: an Asio thread pool for detached tasks, timers and network I/O,
// and run_blocking, the bridge through which ordinary threads wait for network work.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "support/result.h"

namespace asio {
class io_context;
}  // namespace asio

namespace qm {

inline constexpr const char* kWorkerThreadsVariable = "QUILLMATE_WORKER_THREADS";

class Runtime {
public:
    explicit Runtime(std::size_t workers);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    // Runs the task on a worker and forgets it; an exception that leaves it is only reported.
    void spawn(std::function<void()> task);
    // The same, once the delay has passed.
    void spawn_after(std::chrono::nanoseconds delay, std::function<void()> task);
    // The workers' I/O context, for timers and sockets of one's own.
    asio::io_context& io_context();
    [[nodiscard]] std::size_t worker_count() const;

    // run_blocking's own threads, so that stalled tasks can never hold up a waiting main thread.
    // Work posted while every bridge thread is busy gets a new one, so no waiter ever queues
    // behind the operation it is nested in.
    void post_to_bridge(std::function<void()> work);
    [[nodiscard]] std::size_t bridge_thread_count() const;

private:
    struct Pools;
    std::unique_ptr<Pools> pools_;
};

// The process's runtime, created on first use (once, whatever the number of callers) and never
// shut down. A bad QUILLMATE_WORKER_THREADS, or a runtime that cannot be built, ends the process.
Runtime& runtime_handle();
// The worker count QUILLMATE_WORKER_THREADS asks for (a positive integer), else the logical CPUs.
[[nodiscard]] Result<std::size_t> worker_count_setting(std::optional<std::string_view> variable,
                                                        unsigned logical_cpus);

// Marks the calling thread as the main thread (main does it first; tests do it themselves). The
// control socket's "quit" and "end_session" are posted to it.
void mark_main_thread();
[[nodiscard]] bool is_main_thread();
// True on the runtime's own threads (task workers and the bridge).
[[nodiscard]] bool on_runtime_thread();

namespace detail {
// Runs work on the bridge while the calling thread pumps its platform messages; rethrows what the
// work threw.
void run_on_bridge_and_pump(const std::function<void()>& work);
}  // namespace detail

// Runs op to its end and gives its result. On the main thread op runs on the runtime while the
// thread keeps pumping its messages (so the keyboard hook stays alive); on any other thread, a
// runtime worker included, op runs inline.
template <typename Op>
auto run_blocking(Op&& op) -> std::invoke_result_t<Op&> {
    using R = std::invoke_result_t<Op&>;
    if (!is_main_thread() || on_runtime_thread()) return op();
    if constexpr (std::is_void_v<R>) {
        detail::run_on_bridge_and_pump([&] { op(); });
    } else {
        std::optional<R> result;
        detail::run_on_bridge_and_pump([&] { result.emplace(op()); });
        return std::move(*result);
    }
}

}  // namespace qm
