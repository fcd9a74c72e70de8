/*
 * Runs posted tasks on a fixed set of named worker threads that share one mutex-guarded FIFO
 * queue. One more thread holds delayed tasks in a min-heap and moves each into that same queue
 * when it is due, so delayed work runs on the workers like posted work. Shutdown sets one flag
 * under the mutex and wakes both kinds of thread. Workers keep draining the queue until it is
 * empty, while the timer thread stops at once.
 */
#include "util/task_pool.hpp"

#include <pthread.h>

namespace murvik {

TaskPool::TaskPool(unsigned threads, std::string name) {
    if (threads == 0) threads = 1;
    for (unsigned i = 0; i < threads; ++i) {
        workers_.emplace_back([this] { work(); });
        // Linux limits a thread name to 15 bytes plus the terminator and refuses a longer one, so
        // the name is cut first.
        pthread_setname_np(workers_.back().native_handle(), name.substr(0, 15).c_str());
    }
    timer_thread_ = std::thread([this] { tick(); });
}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    timer_ready_.notify_all();
    for (auto& t : workers_) t.join();
    timer_thread_.join();
}

void TaskPool::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    ready_.notify_one();
}

void TaskPool::post_after(std::chrono::milliseconds delay, Task task) {
    {
        std::lock_guard lock(mutex_);
        timers_.push(Timer{std::chrono::steady_clock::now() + delay, timer_seq_++, std::move(task)});
    }
    timer_ready_.notify_one();
}

void TaskPool::work() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // The queue can only be empty here when stopping, so a worker leaves only once every
            // queued task has been taken.
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

void TaskPool::tick() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (timers_.empty()) {
            timer_ready_.wait(lock);
            continue;
        }
        const auto due = timers_.top().due;
        if (std::chrono::steady_clock::now() < due) {
            // Posting an earlier timer notifies timer_ready_, so this wait ends early and the top
            // is read again.
            timer_ready_.wait_until(lock, due);
            continue;
        }
        // priority_queue::top is const; the task is moved out before pop.
        Task task = std::move(const_cast<Timer&>(timers_.top()).task);
        timers_.pop();
        queue_.push_back(std::move(task));
        ready_.notify_one();
    }
}

TaskPool& task_pool() {
    // Allocated with new and never deleted, so no destructor joins threads during static
    // destruction. There are at least 4 workers even when hardware_concurrency reports 0 or fewer
    // cores.
    static auto* pool = new TaskPool(std::max(4u, std::thread::hardware_concurrency()), "murvik-task");
    return *pool;
}

TaskPool& blocking_pool() {
    static auto* pool = new TaskPool(4, "murvik-blocking");
    return *pool;
}

TaskPool& download_pool() {
    static auto* pool = new TaskPool(4, "murvik-download");
    return *pool;
}

} // namespace murvik
