#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dictation/app_state.hpp"
#include "dictation/capture_stream_slot.hpp"
#include "lib/foundation_operations.hpp"

namespace murvik {
namespace {

TEST(AppState, StartsIdleWithRoomForFortySeconds) {
    Settings initial = default_settings();
    initial.model = "small";
    AppState state(initial);
    EXPECT_FALSE(state.recording->load());
    auto samples = state.samples->take();
    EXPECT_TRUE(samples.empty());
    EXPECT_GE(samples.capacity(), 1'920'000u);
    EXPECT_EQ(state.sample_rate.get(), 48000u);
    EXPECT_EQ(state.channels.get(), 1u);
    EXPECT_EQ(state.whisper_context.get(), nullptr);
    EXPECT_EQ(state.settings.get(), initial);
}

TEST(AppState, TranscriptionReadyFollowsTheModelSlot) {
    AppState state(default_settings());
    Operations ops;
    install_foundation_operations(ops, state);
    ASSERT_TRUE(ops.is_transcription_ready);
    EXPECT_EQ(ops.is_transcription_ready().value(), false);

    auto model = std::make_shared<SpeechModel>();
    state.whisper_context.set(model);
    EXPECT_TRUE(is_transcription_ready(state));
    EXPECT_EQ(ops.is_transcription_ready().value(), true);

    // A dictation takes the model out for its transcription and puts it back afterwards.
    ModelHandle taken = state.whisper_context.take();
    EXPECT_FALSE(is_transcription_ready(state));
    state.whisper_context.set(std::move(taken));
    EXPECT_TRUE(is_transcription_ready(state));
    EXPECT_EQ(state.whisper_context.get(), model);
}

// A stream that reports its destruction, as a real one would stop its capture thread.
class FakeStream : public CaptureStream {
  public:
    FakeStream(int id, std::vector<int>& released) : id_(id), released_(released) {}
    ~FakeStream() override { released_.push_back(id_); }
    int id() const { return id_; }

  private:
    int id_;
    std::vector<int>& released_;
};

TEST(CaptureStreamSlot, StoreReleasesTheOlderStreamAndTakeEmptiesTheSlot) {
    std::vector<int> released;
    EXPECT_EQ(take_input_stream(), nullptr);

    store_input_stream(std::make_unique<FakeStream>(1, released));
    EXPECT_TRUE(released.empty());
    store_input_stream(std::make_unique<FakeStream>(2, released));
    EXPECT_EQ(released, std::vector<int>{1}); // released before store returned

    CaptureStreamPtr taken = take_input_stream();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(static_cast<FakeStream&>(*taken).id(), 2);
    EXPECT_EQ(take_input_stream(), nullptr);
    taken.reset();
    EXPECT_EQ(released, (std::vector<int>{1, 2}));
}

TEST(CaptureStreamSlot, ConcurrentStoresAndTakesLoseNoStream) {
    struct Counted : CaptureStream {
        std::atomic<int>& live;
        explicit Counted(std::atomic<int>& l) : live(l) { ++live; }
        ~Counted() override { --live; }
    };
    std::atomic<int> live{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&live] {
            for (int i = 0; i < 500; ++i) {
                store_input_stream(std::make_unique<Counted>(live));
                if (i % 3 == 0) take_input_stream().reset();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_LE(live.load(), 1); // at most the one left in the slot
    take_input_stream().reset();
    EXPECT_EQ(live.load(), 0);
}

} // namespace
} // namespace murvik
