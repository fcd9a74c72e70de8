// The engine's heap: kept while dictations follow each other, given back when they stop.
#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "audio/transcribe.hpp"
#include "audio/whisper_engine.hpp"
#include "engine_fixtures.hpp"
#include "util/allocator.hpp"

namespace murvik {
namespace {

using test::fixture;
using test::read_f32;
using test::tiny_model;

double resident_mb() {
    std::ifstream in("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    in >> pages >> resident;
    return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

TEST(EngineMemory, KeptBetweenRunsGivenBackWhenIdleAndTheNextRunStillWorks) {
    WarmWorker& worker = engine_worker();
    worker.set_idle_delay(std::chrono::hours(1));
    auto model = create_whisper_context(tiny_model(), false, 0);
    ASSERT_TRUE(model.has_value()) << model.error();
    const auto samples = read_f32(fixture("speech-48k-stereo.f32"));
    const double before = resident_mb();
    const auto released_before = worker.releases();

    auto first = transcribe_samples(*model, samples, 48000, 2, std::string("en"), std::nullopt);
    ASSERT_TRUE(first.has_value()) << first.error();
    const double warm = resident_mb();
    auto second = transcribe_samples(*model, samples, 48000, 2, std::string("en"), std::nullopt);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(worker.releases(), released_before) << "given back between close runs";

    // Idle from now on: the worker gives the heap back without another run.
    worker.set_idle_delay(std::chrono::milliseconds(0));
    worker.wait_for_release_after(released_before);
    const double released = resident_mb();

    // Right after the release, with glibc's own thresholds back: a run as before.
    worker.set_idle_delay(std::chrono::hours(1));
    auto after = transcribe_samples(*model, samples, 48000, 2, std::string("en"), std::nullopt);
    ASSERT_TRUE(after.has_value()) << after.error();
    EXPECT_EQ(*after, *first);

#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator keeps its own memory";
#endif
    // The tiny model's decoding state is over 100 MB; what the runs kept must go back.
    // Left in the top of the engine thread's arena (which malloc_trim does not touch),
    // about a fifth of it stays.
    EXPECT_GT(warm - before, 50.0) << "the run kept nothing";
    EXPECT_LT(released - before, (warm - before) / 10)
        << "before " << before << " MB, warm " << warm << " MB, released " << released << " MB";
}

} // namespace
} // namespace murvik
