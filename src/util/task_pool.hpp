#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

namespace murvik {

// A fixed set of worker threads with a queue, and timers that hand their work to the
// workers when due (no worker sleeps through a wait).
class TaskPool {
public:
    using Task = std::function<void()>;

    TaskPool(unsigned threads, std::string name);
    ~TaskPool(); // runs what is queued, then joins; pending timers are dropped
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void post(Task task);
    void post_after(std::chrono::milliseconds delay, Task task);

private:
    struct Timer {
        std::chrono::steady_clock::time_point due;
        std::uint64_t seq;
        Task task;
        bool operator>(const Timer& o) const { return due != o.due ? due > o.due : seq > o.seq; }
    };

    void work();
    void tick();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable timer_ready_;
    std::deque<Task> queue_;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;
    std::uint64_t timer_seq_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
    std::thread timer_thread_;
};

// The process-wide pools: short tasks (commands, HTTP) and blocking work (transcription,
// vocabulary). They live until the process ends and are never destroyed.
TaskPool& task_pool();
TaskPool& blocking_pool();
// Model downloads, which may run for many minutes: on workers of their own, so that
// however many are running or stalled, the dictation's tasks still run.
TaskPool& download_pool();

} // namespace murvik
