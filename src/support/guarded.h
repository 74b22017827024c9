/*
 * Guarded owns a value and its mutex, and the value can be reached only through the Guard that
 * lock() returns, which keeps the mutex held until the Guard is destroyed. A Guard destroyed while
 * an exception thrown after its creation is unwinding sets the poison flag. From then on lock()
 * returns an error with kPoisonedLockText instead of a guard.
 */
#pragma once
// A value coupled with the mutex that protects it. A holder that leaves by an exception poisons it;
// every later lock() then fails, as a lock of a crashed holder should.

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "support/result.h"

namespace qm {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

template <typename T>
class Guarded {
public:
    class Guard {
    public:
        // The source's owner is nulled, so its destructor neither poisons nor touches the value;
        // the mutex ownership moves with lock_.
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              lock_(std::move(other.lock_)),
              exceptions_(other.exceptions_) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        // uncaught_exceptions rising above the count taken at construction means this destructor
        // runs during unwinding from inside the holder's scope. lock_ is destroyed after this
        // body, so the flag is written while the mutex is still held.
        ~Guard() {
            if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
        }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }
        T& get() { return owner_->value_; }

    private:
        friend class Guarded;
        // Only Guarded::lock creates a Guard, and only with the mutex already locked.
        Guard(Guarded* owner, std::unique_lock<std::mutex> lock)
            : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    Guarded() = default;
    template <typename... Args>
    explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Returns the error as soon as it sees the flag; the unique_lock is released on return, so a
    // poisoned Guarded never hands out its value again.
    [[nodiscard]] Result<Guard> lock() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (poisoned_) return Error(kPoisonedLockText);
        return Guard(this, std::move(lock));
    }

    // Takes the mutex, so it blocks while another thread holds a Guard.
    [[nodiscard]] bool is_poisoned() {
        std::lock_guard<std::mutex> lock(mutex_);
        return poisoned_;
    }

private:
    std::mutex mutex_;
    T value_{};
    bool poisoned_ = false;
};

}  // namespace qm
