#pragma once

#include <mutex>
#include <utility>

namespace murvik {

// A value behind its own lock. Every access takes the lock for one step only.
template <typename T> class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // The replaced value is released after the lock, so a model's free never blocks readers.
    void set(T value) {
        std::unique_lock lock(mutex_);
        [[maybe_unused]] T old = std::exchange(value_, std::move(value));
        lock.unlock();
    }
    T take() {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, T{});
    }
    // Runs fn(value&) under the lock; fn must not take another lock of the state.
    template <typename F> decltype(auto) with(F&& fn) {
        std::lock_guard lock(mutex_);
        return fn(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

} // namespace murvik
