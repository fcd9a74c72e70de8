// The dictation commands as the dispatcher calls them, on the program's own parts: a real
// microphone stream from the test session's sound server and no model loaded.
#include "app/dictation_operations.hpp"

#include "../support/answer_of.hpp"

#include <gtest/gtest.h>

#include <future>

#include "dictation/capture_stream_slot.hpp"
#include "recording_fakes.hpp"

namespace murvik {
namespace {

// Turns the callback-style stop command into a blocking call: the callback fulfils a promise, and
// the helper waits at most 20 seconds, answering "no answer" instead of hanging the test when no
// callback arrives.
CommandResult stop(Operations& ops) {
    std::promise<CommandResult> answer;
    ops.stop_recording([&](CommandResult r) { answer.set_value(std::move(r)); });
    auto future = answer.get_future();
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        return std::unexpected(std::string("no answer"));
    return future.get();
}

// Drives the commands installed into the table with no model loaded, so the stop must fail at the
// model check yet still close the microphone and report the idle state.
TEST(DictationOperations, StartAndStopThroughTheCommandTable) {
    AppState state(default_settings());
    testing_support::FakeApp app;
    Operations ops;
    install_dictation_operations(ops, state, app);

    // A successful start answers null and has already written the requested language into the live
    // settings.
    auto started = answer_of(ops.start_recording, "de", "email");
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(started->is_null());
    EXPECT_TRUE(state.recording->load());
    EXPECT_EQ(state.settings.get().language, "de");

    // The second start is refused whatever its arguments.
    auto again = answer_of(ops.start_recording, "en", "dictate");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Already recording");

    auto stopped = stop(ops);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(
        stopped.error(),
        "No Whisper model loaded. Download a model from setup or wait for startup to finish.");
    // The stream slot is empty after the failed stop, which shows the microphone was released even
    // though no transcription ran.
    EXPECT_FALSE(take_input_stream()) << "the stop must release the microphone";
    EXPECT_EQ(app.log().back(), "rec-state \"idle\"");

    // Once the dictation has ended, a repeated stop is refused as not recording instead of
    // repeating the model error.
    auto twice = stop(ops);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "Not recording");
}

} // namespace
} // namespace murvik
