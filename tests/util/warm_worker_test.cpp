#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/allocator.hpp"

namespace murvik {
namespace {

// A run that throws hands its exception to the caller and leaves the worker serving
// (the dictation reports the failure; the next dictation still transcribes). Runs from
// several threads take turns on the one thread.
TEST(WarmWorker, ExceptionsComeBackAndCallersTakeTurns) {
    WarmWorker worker(std::chrono::hours(1));
    EXPECT_THROW(worker.run([]() -> int { throw std::runtime_error("engine failed"); }),
                 std::runtime_error);

    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::thread::id ran_on;
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] {
            for (int j = 0; j < 50; ++j) {
                worker.run([&] {
                    const int now = ++inside;
                    most = std::max(most.load(), now);
                    ran_on = std::this_thread::get_id();
                    --inside;
                });
            }
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_NE(ran_on, std::this_thread::get_id());
    EXPECT_EQ(worker.run([] { return 7; }), 7);
}

} // namespace
} // namespace murvik
