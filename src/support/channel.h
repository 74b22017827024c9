/*
 * Channel is a mutex-guarded deque with one condition variable. Any number of threads send,
 * receivers block, poll or wait with a time-out, and close() wakes every waiter while leaving
 * queued values to be drained. make_one_shot ties a sender and a receiver to one shared state, so
 * either end may outlive the other. The first send wins, and the receiver waits with or without a
 * deadline.
 */
#pragma once
// Channels between threads: a blocking multi-producer queue and a one-shot reply with a deadline.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qm {

template <typename T>
class Channel {
public:
    // False once the channel is closed; the value is dropped.
    bool send(T value) {
        {
            // The closed check and the push happen under one lock, so no value can slip in after
            // close() returns.
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_) return false;
            queue_.push_back(std::move(value));
        }
        // Notified after the lock is released, so the woken receiver does not block again on the
        // mutex.
        ready_.notify_one();
        return true;
    }

    // Blocks until a value arrives; none once the channel is closed and drained.
    std::optional<T> recv() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate guards against spurious wake-ups; after close, queued values are still
        // returned one by one before none.
        ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
        return pop_locked();
    }

    // Never blocks: none when the queue is empty at this moment, whether or not the channel is
    // closed.
    std::optional<T> try_recv() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pop_locked();
    }

    template <typename Rep, typename Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        // A time-out and a closed, empty channel both give none; callers cannot tell them apart
        // from the result.
        ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || closed_; });
        return pop_locked();
    }

    // Closing twice is harmless; notify_all wakes every blocked receiver, not only one.
    void close() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    [[nodiscard]] std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return queue_.size();
    }

private:
    // Must be called with mutex_ held.
    std::optional<T> pop_locked() {
        if (queue_.empty()) return std::nullopt;
        T value = std::move(queue_.front());
        queue_.pop_front();
        return value;
    }

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> queue_;
    bool closed_ = false;
};

namespace detail {
template <typename T>
struct OneShotState {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool sent = false;
};
}  // namespace detail

template <typename T>
class OneShotSender {
public:
    explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
    // False when a reply was already sent.
    bool send(T value) {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            // Only the first send stores a value; later ones leave it untouched and return false.
            if (state_->sent) return false;
            state_->sent = true;
            state_->value = std::move(value);
        }
        state_->ready.notify_all();
        return true;
    }

private:
    std::shared_ptr<detail::OneShotState<T>> state_;
};

template <typename T>
class OneShotReceiver {
public:
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}

    // The reply, or none when the deadline (on the steady clock) passes first.
    std::optional<T> wait_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(state_->mutex);
        // Checks sent again after waking, because wait_until may return on the deadline with the
        // flag still false.
        state_->ready.wait_until(lock, deadline, [&] { return state_->sent; });
        if (!state_->sent) return std::nullopt;
        return std::move(state_->value);
    }
    template <typename Rep, typename Period>
    std::optional<T> wait_for(std::chrono::duration<Rep, Period> timeout) {
        // Converts the relative time-out into a steady-clock deadline, so the wait is not
        // shortened by wall-clock changes.
        return wait_until(std::chrono::steady_clock::now() + timeout);
    }
    // No deadline: returns only once a value is sent, and if none ever is, it keeps waiting.
    std::optional<T> wait() {
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->ready.wait(lock, [&] { return state_->sent; });
        return std::move(state_->value);
    }

private:
    std::shared_ptr<detail::OneShotState<T>> state_;
};

template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot() {
    // One heap state owned jointly by both ends; it is freed when the last of the two is
    // destroyed.
    auto state = std::make_shared<detail::OneShotState<T>>();
    return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace qm
