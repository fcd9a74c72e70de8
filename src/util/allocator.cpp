#include "util/allocator.hpp"

#include <climits>
#include <cstdlib>

#include <malloc.h>
#include <pthread.h>

namespace murvik {

namespace {

// glibc's documented defaults, restored after a warm spell. (Once any of these is set,
// glibc stops moving its thresholds by itself; the mmap threshold keeps the value it had.)
constexpr int default_mmap_max = 65536;
constexpr int default_trim_threshold = 128 * 1024;

void keep_freed_memory() {
    // Large blocks from the heap, where a free keeps them; and nothing trimmed.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

void give_memory_back() {
    mallopt(M_MMAP_MAX, default_mmap_max);
    mallopt(M_TRIM_THRESHOLD, default_trim_threshold);
    // malloc_trim gives back the free pages inside every arena and the top of the main
    // one, but not the top of a thread's arena: glibc trims that only on a free of a
    // large enough chunk (64 KiB) in that arena. This thread's arena is the engine's.
    // The size stays under the mmap threshold (at least 128 KiB), so it comes from it.
    void* volatile block = std::malloc(96 * 1024);
    std::free(block);
    malloc_trim(0);
}

} // namespace

WarmWorker::WarmWorker(std::chrono::milliseconds idle_delay)
    : idle_delay_(idle_delay), thread_([this] { work(); }) {
    pthread_setname_np(thread_.native_handle(), "murvik-engine");
}

WarmWorker::~WarmWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void WarmWorker::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
    }
    wake_.notify_all();
}

void WarmWorker::set_idle_delay(std::chrono::milliseconds delay) {
    {
        std::lock_guard lock(mutex_);
        idle_delay_ = delay;
    }
    wake_.notify_all();
}

std::uint64_t WarmWorker::releases() const {
    std::lock_guard lock(mutex_);
    return releases_;
}

void WarmWorker::wait_for_release_after(std::uint64_t count) {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return releases_ > count; });
}

void WarmWorker::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!queue_.empty()) {
            auto job = std::move(queue_.front());
            queue_.pop_front();
            if (!warm_) {
                keep_freed_memory();
                warm_ = true;
            }
            lock.unlock();
            job();
            job = nullptr; // what it holds is freed here, while still warm
            lock.lock();
            last_run_end_ = std::chrono::steady_clock::now();
            continue;
        }
        if (warm_ && (stopping_ || std::chrono::steady_clock::now() >= last_run_end_ + idle_delay_)) {
            lock.unlock();
            give_memory_back();
            lock.lock();
            warm_ = false;
            ++releases_;
            released_.notify_all();
            continue;
        }
        if (stopping_) return;
        if (warm_) {
            wake_.wait_until(lock, last_run_end_ + idle_delay_);
        } else {
            wake_.wait(lock);
        }
    }
}

WarmWorker& engine_worker() {
    // Never destroyed: transcriptions may still be queued while the process ends.
    static auto* worker = new WarmWorker(std::chrono::seconds(15));
    return *worker;
}

} // namespace murvik
