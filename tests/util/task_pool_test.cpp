/*
 * Checks that TaskPool runs posted work on its worker threads, and that a delayed task waits out
 * its delay without occupying a worker, so immediate tasks still get to run.
 */
#include "util/task_pool.hpp"

#include <atomic>
#include <future>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(TaskPool, RunsPostedTasksOnWorkers) {
    murvik::TaskPool pool(2, "test");
    std::atomic<int> n = 0;
    std::promise<void> done;
    // Each of the 100 tasks increments the shared counter, and only the task that brings it to 100
    // fulfils the promise, so the wait succeeds only if every task ran.
    for (int i = 0; i < 100; ++i)
        pool.post([&] {
            if (++n == 100) done.set_value();
        });
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

TEST(TaskPool, TimerDoesNotHoldAWorker) {
    // One worker: a long timer must not keep a later immediate task from running.
    murvik::TaskPool pool(1, "test");
    std::promise<int> first;
    auto f = first.get_future();
    std::atomic<int> order = 0;
    // The 300ms timer is posted first; the immediate task reading order as 0 shows it ran before
    // the timer fired, even with one worker.
    pool.post_after(300ms, [&] { ++order; });
    pool.post([&] { first.set_value(order.load()); });
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(f.get(), 0);

    std::promise<void> later;
    const auto start = std::chrono::steady_clock::now();
    // The start time is taken before posting, so a task fired early would finish under 50ms and
    // fail the check below.
    pool.post_after(50ms, [&] { later.set_value(); });
    ASSERT_EQ(later.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}
