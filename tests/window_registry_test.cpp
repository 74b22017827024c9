/*
 * Tests the window registry, which allows one open window per kind: try_open_window refuses a kind
 * that is already open, and ids keep rising after a close. close_all_windows joins any thread
 * attached with attach_close_handle and leaves the registry empty. notify_already_open queues a
 * refusal toast for the kinds an opener refuses. The tests that assert ids expect a fresh registry
 * whose first id is 1.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "support/eventually.h"
#include "toast.h"
#include "window_registry.h"

namespace qm {
namespace {

// A refused open returns nullopt instead of an id. After the close the next id is 2, not 1, and
// register_window's id 3 is added beside it, so two About entries are counted.
TEST(WindowRegistry, OneWindowPerKindWithIdsNeverReused) {
    auto about = try_open_window(WindowKind::About);
    ASSERT_EQ(about, 1u);
    EXPECT_EQ(try_open_window(WindowKind::About), std::nullopt);
    EXPECT_EQ(open_window_count(), 1u);
    EXPECT_TRUE(is_window_open(WindowKind::About));
    EXPECT_FALSE(is_window_open(WindowKind::TriggersEditor));

    mark_window_closed(*about);
    EXPECT_FALSE(is_window_open(WindowKind::About));
    EXPECT_EQ(try_open_window(WindowKind::About), 2u);
    // register_window does not look for an open one of its kind.
    EXPECT_EQ(register_window(WindowKind::About), 3u);
    EXPECT_EQ(open_window_count(), 2u);
}

// Eight threads race to open the same kind and only one may get an id; a count of two or more
// would mean two openers both saw the kind as free.
TEST(WindowRegistry, ConcurrentOpenersGetOneWindow) {
    std::atomic<int> granted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (try_open_window(WindowKind::TriggersEditor)) ++granted;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(granted.load(), 1);
}

TEST(WindowRegistry, AnyWindowOpenFollowsTheOpenEntries) {
    EXPECT_FALSE(any_window_open());
    // Two different kinds may be open at once, since only a second window of the same kind is
    // refused.
    WindowId editor = *try_open_window(WindowKind::TriggersEditor);
    WindowId import = *try_open_window(WindowKind::ConfigOperationInProgress);
    EXPECT_TRUE(any_window_open());
    mark_window_closed(editor);
    EXPECT_TRUE(any_window_open());
    mark_window_closed(999);  // never issued: changes nothing while one is open
    EXPECT_TRUE(any_window_open());
    // Only the import entry is left, so each close removed exactly its own id and nothing else.
    EXPECT_EQ(open_window_ids(), std::vector<WindowId>{import});
    mark_window_closed(import);
    EXPECT_FALSE(any_window_open());
}

// describe_open_windows writes each known id as Kind(id), in the order asked, and drops ids never
// issued, such as 7 here; the first two registrations take ids 1 and 2.
TEST(WindowRegistry, DescribeSkipsUnknownIds) {
    (void)register_window(WindowKind::About);
    (void)register_window(WindowKind::FirstRunNotification);
    WindowId editor = register_window(WindowKind::TriggersEditor);
    ASSERT_EQ(editor, 3u);
    EXPECT_EQ(describe_open_windows({3, 7}), std::vector<std::string>{"TriggersEditor(3)"});
    EXPECT_EQ(describe_open_windows({1, 2}), (std::vector<std::string>{"About(1)", "FirstRunNotification(2)"}));
    EXPECT_EQ(window_kind_name(WindowKind::ConfigOperationInProgress), "ConfigOperationInProgress");
}

TEST(WindowRegistry, CloseAllWaitsForTheWindowThread) {
    close_all_windows();  // nothing open: only clears the flag
    EXPECT_FALSE(any_window_open());

    WindowId id = *try_open_window(WindowKind::ConflictResolution);
    std::atomic<bool> finished{false};
    // The handle thread sleeps 50 ms, so finished is true afterwards only if close_all_windows
    // joined it instead of returning at once.
    ASSERT_TRUE(attach_close_handle(id, std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    })));
    (void)try_open_window(WindowKind::About);
    close_all_windows();
    EXPECT_TRUE(finished.load());
    // The About entry had no handle, yet it is removed too, so the count falls to zero.
    EXPECT_EQ(open_window_count(), 0u);
    EXPECT_FALSE(any_window_open());
    EXPECT_FALSE(is_window_open(WindowKind::ConflictResolution));
}

TEST(WindowRegistry, ASecondCloseHandleIsRefusedAndTheFirstKept) {
    WindowId id = *try_open_window(WindowKind::About);
    std::atomic<bool> first_finished{false};
    // This flag is held in a shared_ptr captured by value because the refused thread runs detached
    // and may still write after this test's frame has ended.
    auto second_finished = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(attach_close_handle(id, std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        first_finished = true;
    })));
    // The refused thread is not joined by close_all_windows, so its finish can only be polled for
    // afterwards.
    EXPECT_FALSE(attach_close_handle(id, std::thread([second_finished] { *second_finished = true; })));
    close_all_windows();
    EXPECT_TRUE(first_finished.load()) << "close_all_windows still waits for the first thread";
    EXPECT_TRUE(qm::testing::eventually([&] { return second_finished->load(); })) << "the second runs on, detached";
}

// A window that ends on its own while the shutdown waits for it marks itself closed, as every
// opener does; the shutdown must not hold the registry while it waits.
TEST(WindowRegistry, AWindowClosingItselfDuringCloseAllDoesNotDeadlock) {
    WindowId id = *try_open_window(WindowKind::TriggersEditor);
    // The async task owns the promise through the shared_ptr. Its shared future lets the handle
    // thread begin waiting only once close_all_windows is about to run.
    auto closing = std::make_shared<std::promise<void>>();
    auto close_started = closing->get_future().share();
    ASSERT_TRUE(attach_close_handle(id, std::thread([id, close_started] {
        close_started.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // lets close_all_windows reach its wait
        // This call needs the registry; if close_all_windows held it across the join, this call
        // and the join would wait on each other forever.
        mark_window_closed(id);
    })));
    auto closed = std::async(std::launch::async, [closing] {
        closing->set_value();
        close_all_windows();
    });
    // Ten seconds bounds the wait. std::_Exit ends the process without running the future's
    // destructor, which would block on the stuck task.
    if (closed.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "close_all_windows deadlocked";
        std::fflush(nullptr);
        std::_Exit(1);  // the stuck threads cannot be joined
    }
    EXPECT_FALSE(is_window_open(WindowKind::TriggersEditor));
    EXPECT_FALSE(any_window_open());
}

TEST(WindowRegistry, RefusalPostsTheOpenersInformationToast) {
    install_toast_channel();
    notify_already_open(WindowKind::TriggersEditor);
    notify_already_open(WindowKind::About);
    notify_already_open(WindowKind::ConflictResolution);
    notify_already_open(WindowKind::ConfigOperationInProgress);
    notify_already_open(WindowKind::PinSetup);  // no opener refuses this kind
    // Five notices give four toasts, in call order; the PinSetup call adds none.
    auto queued = take_queued_toasts();
    ASSERT_EQ(queued.size(), 4u);
    // The first toast is checked whole: the title, the editor message, false and an empty
    // optional. The others check only the message, and the import-in-progress one has its own
    // wording.
    EXPECT_EQ(queued[0], (ToastRequest{"Quillmate", "The Triggers Editor is already open. Please close it first.",
                                       false, std::nullopt}));
    EXPECT_EQ(queued[1].message, "The About window is already open. Please close it first.");
    EXPECT_EQ(queued[2].message, "The Conflict Resolution window is already open. Please close it first.");
    EXPECT_EQ(queued[3].message, "Export or import is already in progress. Please close that dialog first.");
}

TEST(WindowRegistry, PoisonedLockWarnsAndGoesOn) {
    // With the registry lock poisoned, try_open_window writes one warning line to stderr and still
    // opens the window with id 1.
    poison_window_registry_for_tests();
    ::testing::internal::CaptureStderr();
    auto id = try_open_window(WindowKind::About);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(err, "Warning: Failed to acquire window registry lock: poisoned lock: another task failed inside\n");
}

}  // namespace
}  // namespace qm
