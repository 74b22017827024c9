/*
 * Tests the toast queue that notify, notify_kind, notify_owned and show_toast feed. A request sent
 * before install_toast_channel prints a message and is dropped. Once installed, every entry point
 * queues a request titled Quillmate. take_queued_toasts drains the queue in arrival order. Sending
 * after the receiver is reset prints a closed-channel error.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "toast.h"

namespace qm {
namespace {

TEST(Toast, RequestBeforeTheChannelExistsIsDroppedWithItsMessage) {
    ::testing::internal::CaptureStderr();
    notify("Early", 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Toast notification system not initialized\n");
    install_toast_channel();
    // The early request is not held back for a channel installed later.
    EXPECT_TRUE(take_queued_toasts().empty());
}

TEST(Toast, EntryPointsTitleQuillmateAndSetTheWarningFlag) {
    install_toast_channel();
    struct Case {
        std::function<void()> post;
        std::string message;
        bool warning;
    };
    std::vector<Case> cases = {
        {[] { notify("info", 0); }, "info", false},
        {[] { notify("success", 1); }, "success", false},
        {[] { notify("warn", 2); }, "warn", true},
        {[] { notify_kind("error", 3); }, "error", true},
        {[] { notify_kind("kind info", 0); }, "kind info", false},
        {[] { notify_owned("owned", true); }, "owned", true},
        {[] { show_toast("shown", false); }, "shown", false},
    };
    for (const auto& c : cases) c.post();
    auto queued = take_queued_toasts();
    // One request is queued per call, and they come out in the order they were posted.
    ASSERT_EQ(queued.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(queued[i], (ToastRequest{"Quillmate", cases[i].message, cases[i].warning, std::nullopt}))
            << cases[i].message;
    }
    // Taking the queue empties it.
    EXPECT_TRUE(take_queued_toasts().empty());
}

TEST(Toast, EveryThreadsRequestsArriveInTheirOwnOrder) {
    install_toast_channel();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // Each message encodes its thread and sequence number as t * 100 + i, so thread 2's
            // fifth message is 204.
            for (int i = 0; i < 25; ++i) notify_owned(std::to_string(t * 100 + i), false);
        });
    for (auto& thread : threads) thread.join();
    auto queued = take_queued_toasts();
    ASSERT_EQ(queued.size(), 100u);
    std::vector<int> last(4, -1);
    for (const auto& request : queued) {
        int value = std::stoi(request.message);
        // Threads may interleave, but within one thread each index must be greater than the last
        // seen, so a thread's own order is kept.
        EXPECT_GT(value % 100, last[value / 100]);
        last[value / 100] = value % 100;
    }
}

TEST(Toast, SendAfterTheReceivingEndIsGoneReportsAClosedChannel) {
    install_toast_channel();
    // Resetting the receiver held in the slot closes the channel while senders can still reach it.
    if (auto slot = toast_receiver_slot().lock()) slot->get().reset();
    ::testing::internal::CaptureStderr();
    show_toast("lost", true);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to send toast notification: sending on a closed channel\n");
}

}  // namespace
}  // namespace qm
