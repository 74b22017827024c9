#include "runtime.h"

#include <pthread.h>

#include <asio.hpp>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/control.h"
#include "platform/keys.h"
#include "platform/platform.h"

namespace qm {

namespace {

// Only the main thread waits on the bridge, so it starts small and grows only for nested waits.
constexpr std::size_t kBridgeThreads = 2;
// The no-op message that wakes a pumping waiter once its work is done.
constexpr std::chrono::milliseconds kPumpWait{100};

thread_local bool t_runtime_thread = false;
std::atomic<std::thread::id> g_main_thread{};

void run_task(const std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& e) {
        fmt::print(stderr, "Warning: Runtime task failed: {}\n", e.what());
    } catch (...) {
        fmt::print(stderr, "Warning: Runtime task failed\n");
    }
}

// One I/O context served by its own threads, kept busy until the process ends.
struct Pool {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::vector<std::thread> threads;

    Pool(std::size_t count, const char* name) {
        try {
            for (std::size_t i = 0; i < count; ++i) {
                threads.emplace_back([this, name] {
                    t_runtime_thread = true;
                    pthread_setname_np(pthread_self(), name);
                    io.run();
                });
            }
        } catch (...) {
            stop();  // the threads already started must not outlive a pool that never was
            throw;
        }
    }
    ~Pool() { stop(); }
    void stop() {
        work.reset();
        io.stop();
        for (auto& t : threads) t.join();
        threads.clear();
    }
};

// run_blocking's threads. A wait that starts while every bridge thread is busy (the main thread
// pumps a message that waits again, inside an outer wait) gets a thread of its own: an outer
// operation may be waiting for the inner one, so queueing the inner one could never end.
class Bridge {
public:
    explicit Bridge(std::size_t threads) {
        try {
            for (std::size_t i = 0; i < threads; ++i) {
                std::lock_guard<std::mutex> lock(mutex_);
                start_thread_locked();
            }
        } catch (...) {
            stop();  // the threads already started must not outlive a bridge that never was
            throw;
        }
    }
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;
    ~Bridge() { stop(); }

    void post(std::function<void()> work) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(work));
            // Every queued piece of work must have a free thread to take it.
            if (queue_.size() > idle_) start_extra_thread_locked();
        }
        ready_.notify_one();
    }

    [[nodiscard]] std::size_t thread_count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_.size();
    }

private:
    void start_thread_locked() {
        threads_.emplace_back([this] { serve(); });
        ++idle_;
    }
    void start_extra_thread_locked() {
        try {
            start_thread_locked();
        } catch (const std::exception& e) {
            // The work waits for a busy thread to come free: slower, never lost.
            fmt::print(stderr, "Warning: Failed to start a runtime bridge thread: {}\n", e.what());
        }
    }
    void serve() {
        t_runtime_thread = true;
        pthread_setname_np(pthread_self(), "qm-bridge");
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            std::function<void()> work = std::move(queue_.front());
            queue_.pop_front();
            --idle_;
            lock.unlock();
            run_task(work);
            lock.lock();
            ++idle_;
        }
    }
    // The threads finish the queued work first; work still running may start more of them.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (;;) {
            std::vector<std::thread> threads;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                threads.swap(threads_);
            }
            if (threads.empty()) return;
            for (auto& t : threads) t.join();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;  // threads not running work
    bool stopping_ = false;
};

[[noreturn]] void runtime_creation_failed(std::string_view reason) {
    fmt::print(stderr, "Failed to create async runtime: {}\n", reason);
    std::fflush(stderr);
    std::_Exit(1);
}

Runtime* create_runtime() {
    auto variable = platform::process().get_env(kWorkerThreadsVariable);
    auto workers = worker_count_setting(variable ? std::optional<std::string_view>(*variable) : std::nullopt,
                                        std::thread::hardware_concurrency());
    if (!workers) runtime_creation_failed(workers.error().full());
    try {
        return new Runtime(*workers);
    } catch (const std::exception& e) {
        runtime_creation_failed(e.what());
    }
}

}  // namespace

struct Runtime::Pools {
    explicit Pools(std::size_t workers) : worker_count(workers), tasks(workers, "qm-runtime"), bridge(kBridgeThreads) {}
    std::size_t worker_count;
    Pool tasks;
    Bridge bridge;
};

Runtime::Runtime(std::size_t workers) : pools_(std::make_unique<Pools>(workers)) {}

Runtime::~Runtime() = default;

void Runtime::spawn(std::function<void()> task) {
    asio::post(pools_->tasks.io, [task = std::move(task)] { run_task(task); });
}

void Runtime::spawn_after(std::chrono::nanoseconds delay, std::function<void()> task) {
    auto timer = std::make_shared<asio::steady_timer>(pools_->tasks.io, delay);
    timer->async_wait([timer, task = std::move(task)](const std::error_code& ec) {
        if (!ec) run_task(task);
    });
}

asio::io_context& Runtime::io_context() { return pools_->tasks.io; }

std::size_t Runtime::worker_count() const { return pools_->worker_count; }

void Runtime::post_to_bridge(std::function<void()> work) { pools_->bridge.post(std::move(work)); }

std::size_t Runtime::bridge_thread_count() const { return pools_->bridge.thread_count(); }

Runtime& runtime_handle() {
    static Runtime* runtime = create_runtime();
    return *runtime;
}

Result<std::size_t> worker_count_setting(std::optional<std::string_view> variable, unsigned logical_cpus) {
    if (!variable) return static_cast<std::size_t>(logical_cpus == 0 ? 1 : logical_cpus);
    std::size_t count = 0;
    const char* end = variable->data() + variable->size();
    auto [ptr, ec] = std::from_chars(variable->data(), end, count);
    if (ec != std::errc() || ptr != end || count == 0)
        return make_error("{} must be a positive integer, not '{}'", kWorkerThreadsVariable, *variable);
    return count;
}

void mark_main_thread() {
    g_main_thread.store(std::this_thread::get_id());
    platform::set_main_thread(platform::windows().current_thread_id());  // where "quit" is posted
}

bool is_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

bool on_runtime_thread() { return t_runtime_thread; }

namespace detail {

void run_on_bridge_and_pump(const std::function<void()>& work) {
    struct Wait {
        std::atomic<bool> done{false};
        std::exception_ptr error;
    };
    auto wait = std::make_shared<Wait>();
    platform::ThreadId self = platform::windows().current_thread_id();
    // `work` lives on our stack; we do not return before it has run.
    runtime_handle().post_to_bridge([wait, &work, self] {
        try {
            work();
        } catch (...) {
            wait->error = std::current_exception();
        }
        wait->done.store(true, std::memory_order_release);
        (void)platform::windows().post_thread_message(self, platform::Message{platform::kNoWindow, platform::kWmNull, 0, 0});
    });
    platform::pump_until([&] { return wait->done.load(std::memory_order_acquire); }, kPumpWait);
    if (wait->error) std::rethrow_exception(wait->error);
}

}  // namespace detail

}  // namespace qm
