#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace murvik {

// A thread of its own for the speech engine, with glibc's heap kept warm for it while
// runs follow each other and given back when they stop.
//
// Every transcription builds a fresh decoding state of a few hundred MB and frees it at
// the end. Left to glibc's defaults, such blocks are mapped and unmapped each time, so
// every dictation faults the whole state in again. While runs come, the worker keeps
// freed memory (no mmap for large blocks, no trim); `idle_delay` after the last run it
// puts glibc's thresholds back and gives the heap back, so that the rest of the program
// (the web view, libcurl, SQLite) is not held to that setting all day.
//
// One thread, because glibc gives each thread a heap of its own (an arena): runs spread
// over a pool keep one state per thread, and the top of an arena can only be given back
// by a free in that arena, which the worker itself makes.
class WarmWorker {
public:
    explicit WarmWorker(std::chrono::milliseconds idle_delay);
    ~WarmWorker(); // runs what is queued, gives the heap back if warm, joins
    WarmWorker(const WarmWorker&) = delete;
    WarmWorker& operator=(const WarmWorker&) = delete;

    // Runs fn on the worker and waits for its result; an exception comes back with it.
    // Calls from several threads run one after another.
    template <class F>
    std::invoke_result_t<F&> run(F fn) {
        auto task = std::make_shared<std::packaged_task<std::invoke_result_t<F&>()>>(std::move(fn));
        auto result = task->get_future();
        post([task] { (*task)(); });
        return result.get();
    }

    void set_idle_delay(std::chrono::milliseconds delay);
    // How often the heap has been given back; and a wait for the next time (tests).
    std::uint64_t releases() const;
    void wait_for_release_after(std::uint64_t count);

private:
    void post(std::function<void()> job);
    void work();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable released_;
    std::deque<std::function<void()>> queue_;
    std::chrono::milliseconds idle_delay_;
    std::chrono::steady_clock::time_point last_run_end_{};
    bool warm_ = false;
    bool stopping_ = false;
    std::uint64_t releases_ = 0;
    std::thread thread_;
};

// The process-wide worker of the speech engine; its heap is given back 15 s after the
// last transcription.
WarmWorker& engine_worker();

} // namespace murvik
