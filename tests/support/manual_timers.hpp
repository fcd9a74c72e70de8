#pragma once

// The event loop's timers for a fake application handle, on a clock only the test moves:
// a timed step is tested without sleeping.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>

namespace murvik {

class ManualTimers {
  public:
    using Delay = std::chrono::milliseconds;

    // Due `delay` after the clock's present time.
    void add(Delay delay, std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        timers_.emplace(Key{now_ + delay, next_++}, std::move(fn));
    }

    // Moves the clock on by `by`, running each timer that falls due on the way in the order
    // they fall due (the order they were set when together), those set meanwhile included.
    // The callbacks run on the calling thread, unlocked. Answers how many ran.
    int advance(Delay by) {
        std::unique_lock lock(mutex_);
        const Delay until = now_ + by;
        int ran = 0;
        while (!timers_.empty() && timers_.begin()->first.due <= until) {
            auto first = timers_.begin();
            now_ = first->first.due;
            std::function<void()> fn = std::move(first->second);
            timers_.erase(first);
            lock.unlock();
            fn();
            ++ran;
            lock.lock();
        }
        now_ = until;
        return ran;
    }

    std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return timers_.size();
    }

  private:
    struct Key {
        Delay due;
        std::uint64_t order;
        bool operator<(const Key& other) const {
            return due != other.due ? due < other.due : order < other.order;
        }
    };

    mutable std::mutex mutex_;
    Delay now_{0};
    std::uint64_t next_ = 0;
    std::map<Key, std::function<void()>> timers_;
};

} // namespace murvik
