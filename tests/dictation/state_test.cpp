/*
 * Checks the dictation state that threads share: the defaults of a fresh AppState, how
 * transcription readiness follows the model slot, how the model lane orders loads and the answers
 * that wait on them, and how the capture stream slot hands streams over. The lane tests hold the
 * first queued load on a promise so later requests pile up behind it, then release it and wait on
 * a second promise for the last request. The stream slot is reached only through free functions,
 * so both slot tests share one slot.
 */
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../support/answer_of.hpp"
#include "dictation/app_state.hpp"
#include "dictation/capture_stream_slot.hpp"
#include "app/foundation_operations.hpp"

namespace murvik {
namespace {

// 1'920'000 is forty seconds of samples at the expected 48000 per second on one channel: 40 ×
// 48000 × 1.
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
    // With no model in the slot, the installed callback answers false; the free
    // is_transcription_ready below reads the same slot.
    install_foundation_operations(ops, state);
    ASSERT_TRUE(ops.is_transcription_ready);
    EXPECT_EQ(answer_of(ops.is_transcription_ready).value(), false);

    auto model = std::make_shared<SpeechModel>();
    state.whisper_context.set(model);
    EXPECT_TRUE(is_transcription_ready(state));
    EXPECT_EQ(answer_of(ops.is_transcription_ready).value(), true);

    // A dictation takes the model out for its transcription and puts it back afterwards.
    ModelHandle taken = state.whisper_context.take();
    EXPECT_FALSE(is_transcription_ready(state));
    state.whisper_context.set(std::move(taken));
    EXPECT_TRUE(is_transcription_ready(state));
    EXPECT_EQ(state.whisper_context.get(), model);
}

TEST(ModelLane, RunsInTheOrderAskedAndAnswersAtOnceOnlyWhenIdle) {
    AppState state(default_settings());
    ModelLane& lane = state.model_lane;

    // Idle: the answer comes at once, on the asking thread.
    std::thread::id answered_on;
    lane.after([&] { answered_on = std::this_thread::get_id(); });
    EXPECT_EQ(answered_on, std::this_thread::get_id());

    std::mutex mutex;
    std::vector<std::string> order;
    auto note = [&](std::string what) {
        std::lock_guard lock(mutex);
        order.push_back(std::move(what));
    };
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The first load blocks on released, so the lane stays busy and every later request queues
    // behind it until release is set.
    lane.queue([&, released] {
        released.wait();
        note("load 1");
    });
    std::thread::id asker = std::this_thread::get_id();
    std::atomic<bool> ran_on_asker{false};
    // Asked while a load is under way, this answer has to wait for load 1; ran_on_asker records
    // whether it then ran on the asking thread.
    lane.after([&] {
        ran_on_asker = std::this_thread::get_id() == asker;
        note("answer after load 1");
    });
    lane.queue([&] { note("load 2"); });
    std::promise<void> last;
    // last is set by the final request, so the test waits for the whole queue to drain rather than
    // sleeping.
    lane.after([&] {
        note("answer after load 2");
        last.set_value();
    });
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(order.empty()) << "nothing passes a load under way";
    }
    release.set_value();
    last.get_future().wait();
    EXPECT_EQ(order, (std::vector<std::string>{"load 1", "answer after load 1", "load 2",
                                               "answer after load 2"}));
    EXPECT_FALSE(ran_on_asker) << "an answer that had to wait must not hold the asking thread";
}

TEST(AppState, TranscriptionReadyAskedDuringALoadIsTheAnswerOfTheFinishedLoad) {
    AppState state(default_settings());
    Operations ops;
    install_foundation_operations(ops, state);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto model = std::make_shared<SpeechModel>();
    // The held load sets the model only when it ends, so a readiness question asked meanwhile must
    // see that model.
    state.model_lane.queue([&state, released, model] {
        released.wait();
        state.whisper_context.set(model);
    });
    std::promise<CommandResult> answer;
    auto answered = answer.get_future();
    ops.is_transcription_ready([&answer](CommandResult r) { answer.set_value(std::move(r)); });
    // 50 ms with no answer shows the callback was deferred behind the load instead of answering
    // false at once.
    EXPECT_EQ(answered.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "answered before the load ended";
    release.set_value();
    EXPECT_EQ(answered.get().value(), true);
}

// A stream that reports its destruction, as a real one would stop its capture thread.
class FakeStream : public CaptureStream {
  public:
    // released is held by reference, so the vector must outlive every FakeStream built on it.
    FakeStream(int id, std::vector<int>& released) : id_(id), released_(released) {}
    ~FakeStream() override { released_.push_back(id_); }
    int id() const { return id_; }

  private:
    int id_;
    std::vector<int>& released_;
};

TEST(CaptureStreamSlot, StoreReleasesTheOlderStreamAndTakeEmptiesTheSlot) {
    std::vector<int> released;
    // The slot is process-wide, and the release order checked below needs it to start empty.
    EXPECT_EQ(take_input_stream(), nullptr);

    store_input_stream(std::make_unique<FakeStream>(1, released));
    EXPECT_TRUE(released.empty());
    store_input_stream(std::make_unique<FakeStream>(2, released));
    EXPECT_EQ(released, std::vector<int>{1}); // released before store returned

    CaptureStreamPtr taken = take_input_stream();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(static_cast<FakeStream&>(*taken).id(), 2);
    // take leaves the slot empty; stream 2 lives on in taken and is recorded only when taken is
    // reset.
    EXPECT_EQ(take_input_stream(), nullptr);
    taken.reset();
    EXPECT_EQ(released, (std::vector<int>{1, 2}));
}

TEST(CaptureStreamSlot, ConcurrentStoresAndTakesLoseNoStream) {
    // Each construction adds one to live and each destruction takes one away, so any stream that
    // is never destroyed keeps the count above what the slot can hold.
    struct Counted : CaptureStream {
        std::atomic<int>& live;
        explicit Counted(std::atomic<int>& l) : live(l) { ++live; }
        ~Counted() override { --live; }
    };
    std::atomic<int> live{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&live] {
            // Eight threads each store 500 streams and take and destroy one on every third pass (i
            // = 0, 3, ..., 498, so 167 takes each), interleaving stores and takes across threads.
            for (int i = 0; i < 500; ++i) {
                store_input_stream(std::make_unique<Counted>(live));
                if (i % 3 == 0) take_input_stream().reset();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_LE(live.load(), 1); // at most the one left in the slot
    // Emptying the slot destroys the last stream and must bring the count to zero.
    take_input_stream().reset();
    EXPECT_EQ(live.load(), 0);
}

} // namespace
} // namespace murvik
