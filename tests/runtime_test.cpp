/*
 * Tests run_blocking and the worker pool behind runtime_handle() on the simulated desktop. Called
 * on the thread that mark_main_thread marked, run_blocking runs the operation on a bridge thread.
 * Meanwhile the main thread keeps running posted deliveries and leaves thread messages in its
 * queue. Off that thread the operation runs inline. Further tests cover stalled workers, nesting
 * deeper than the bridge's threads, exceptions, spawn_after timing and the worker-count setting,
 * whose invalid value ends the process with exit code 1.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "platform/platform.h"
#include "platform/sim/desktop.h"
#include "runtime.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 10s;  // only reached when the behaviour under test is broken

TEST(Runtime, MainThreadWaitKeepsDeliveringHookCallbacks) {
    mark_main_thread();
    auto& windows = platform::sim::desktop().windows();
    platform::ThreadId main_id = windows.current_thread_id();
    std::promise<platform::ThreadId> delivered;
    auto delivered_on = delivered.get_future().share();

    std::thread hook_source;
    // The operation waits on a future that only a delivery to the main thread can complete, so the
    // main thread must run deliveries while it waits.
    auto result = run_blocking([&]() -> Result<std::thread::id> {
        // A stand-in for a key press: the hook callback owed to the main thread.
        hook_source = std::thread([&] {
            windows.post_delivery(main_id, [&] { delivered.set_value(windows.current_thread_id()); });
        });
        if (delivered_on.wait_for(kPatience) != std::future_status::ready) return Error("hook starved");
        return std::this_thread::get_id();
    });
    hook_source.join();
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_NE(*result, std::this_thread::get_id());  // the operation ran on the runtime
    EXPECT_EQ(delivered_on.get(), main_id);
}

TEST(Runtime, MainThreadWaitKeepsThreadMessagesForTheMainLoop) {
    mark_main_thread();
    auto& windows = platform::windows();
    platform::ThreadId main_id = windows.current_thread_id();
    // The message posted during the wait stays in the main thread's queue for the later peek.
    run_blocking([&] { (void)windows.post_thread_message(main_id, platform::Message{0, 0x0012, 0, 0}); });
    auto message = windows.peek_message();
    while (message && message->id == 0) message = windows.peek_message();  // wake-ups
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->id, 0x0012u);
}

TEST(Runtime, RunsInlineOffTheMainThread) {
    mark_main_thread();
    std::promise<bool> on_worker;
    // On a runtime worker, run_blocking runs the operation on the calling thread.
    runtime_handle().spawn([&] {
        auto caller = std::this_thread::get_id();
        on_worker.set_value(run_blocking([&] { return std::this_thread::get_id() == caller; }));
    });
    auto worker_future = on_worker.get_future();
    ASSERT_EQ(worker_future.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(worker_future.get());

    bool inline_on_thread = false;
    // It also runs inline on a plain thread that is not the marked main thread.
    std::thread ordinary([&] {
        auto caller = std::this_thread::get_id();
        inline_on_thread = run_blocking([&] { return std::this_thread::get_id() == caller; });
    });
    ordinary.join();
    EXPECT_TRUE(inline_on_thread);
}

TEST(Runtime, StalledDetachedTasksDoNotDelayTheBridge) {
    // With two workers, both stalled below, run_blocking must get its answer without a free
    // worker.
    platform::process().set_env(kWorkerThreadsVariable, "2");
    mark_main_thread();
    ASSERT_EQ(runtime_handle().worker_count(), 2u);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> stalled{0};
    std::atomic<int> gave_up{0};
    for (int i = 0; i < 2; ++i)
        runtime_handle().spawn([&, released] {
            ++stalled;
            if (released.wait_for(kPatience) != std::future_status::ready) ++gave_up;
        });
    while (stalled.load() < 2) std::this_thread::sleep_for(1ms);

    auto answer = run_blocking([]() -> Result<int> { return 42; });
    // Read before the release, to show that the answer came while the tasks were still blocked.
    bool tasks_still_stalled = gave_up.load() == 0;
    release.set_value();
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(*answer, 42);
    EXPECT_TRUE(tasks_still_stalled);
}

TEST(Runtime, MainThreadWaitsNestDeeperThanTheBridgeHasThreads) {
    mark_main_thread();
    auto& windows = platform::sim::desktop().windows();
    platform::ThreadId main_id = windows.current_thread_id();
    // Each level's operation has the main thread run the next level and waits for its answer, so
    // every outer operation holds its bridge thread while the inner one needs another.
    std::function<int(int)> level = [&](int depth) -> int {
        if (depth == 0) return 0;
        return run_blocking([&, depth]() -> int {
            auto inner = std::make_shared<std::promise<int>>();
            auto answer = inner->get_future();
            windows.post_delivery(main_id, [&, inner, depth] { inner->set_value(level(depth - 1)); });
            if (answer.wait_for(kPatience) != std::future_status::ready) return -100;
            return answer.get() + 1;
        });
    };
    // Four nested waits each hold a bridge thread; 4 means every level answered, while a starved
    // level would add -100.
    EXPECT_EQ(level(4), 4);

    // Waits one after another reuse the threads that nesting left behind.
    std::size_t threads = runtime_handle().bridge_thread_count();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(run_blocking([] { return 7; }), 7);
    // Twenty waits in a row create no new bridge threads.
    EXPECT_EQ(runtime_handle().bridge_thread_count(), threads);
}

TEST(Runtime, OperationExceptionsReachTheCaller) {
    mark_main_thread();
    // The exception thrown inside the operation is rethrown to the caller of run_blocking.
    EXPECT_THROW(run_blocking([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
}

TEST(Runtime, TimersAndFailingTasks) {
    // One worker runs the failing task before the timer's handler, whatever the load: the handler
    // firing shows that the worker survived the exception and had printed its warning.
    platform::process().set_env(kWorkerThreadsVariable, "1");
    ::testing::internal::CaptureStderr();
    runtime_handle().spawn([] { throw std::runtime_error("usage event failed"); });
    std::promise<std::chrono::steady_clock::duration> fired;
    auto start = std::chrono::steady_clock::now();
    // The handler fires no earlier than 20 ms after it was scheduled.
    runtime_handle().spawn_after(20ms, [&] { fired.set_value(std::chrono::steady_clock::now() - start); });
    auto future = fired.get_future();
    ASSERT_EQ(future.wait_for(kPatience), std::future_status::ready);
    EXPECT_GE(future.get(), 20ms);
    // The worker catches the failed task's exception and prints it as a single warning line.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Warning: Runtime task failed: usage event failed\n");
}

TEST(Runtime, WorkerCountSetting) {
    // nullopt falls back to the second argument, and a fallback of 0 becomes 1.
    EXPECT_EQ(*worker_count_setting(std::nullopt, 8), 8u);
    EXPECT_EQ(*worker_count_setting(std::nullopt, 0), 1u);
    EXPECT_EQ(*worker_count_setting("3", 8), 3u);
    // Only plain decimal digits with a value of at least 1 pass. Signs, spaces, letters and values
    // past the integer range all fail with the same message quoting the input.
    for (const char* bad : {"", "0", "-1", "+2", " 2", "2 ", "two", "3x", "99999999999999999999999"}) {
        auto count = worker_count_setting(bad, 8);
        ASSERT_FALSE(count.ok()) << bad;
        EXPECT_EQ(count.error().message(),
                  fmt::format("QUILLMATE_WORKER_THREADS must be a positive integer, not '{}'", bad));
    }
}

TEST(RuntimeDeathTest, BadWorkerCountStopsTheProcess) {
    // The threadsafe style re-runs the test binary for the child, which suits a process that
    // already has threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Calling runtime_handle() with an invalid setting ends the child with code 1 and prints the
    // parse error.
    EXPECT_EXIT(
        {
            platform::process().set_env(kWorkerThreadsVariable, "zero");
            (void)runtime_handle();
        },
        ::testing::ExitedWithCode(1),
        "Failed to create async runtime: QUILLMATE_WORKER_THREADS must be a positive integer, not 'zero'");
}

}  // namespace
}  // namespace qm
