// One whole dictation on the program's own parts: speech played into the test session's
// sound server, the real capture, a generated speech model, the real vocabulary and history
// in a private data folder. The model's words are noise; the test checks the flow.
#include "dictation/recording.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "audio/whisper_engine.hpp"
#include "history/history.hpp"
#include "app/dictation_operations.hpp"
#include "recording_fakes.hpp"
#include "util/unicode.hpp"

namespace murvik {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh temporary folder and points HOME and the XDG data and config folders
// into it, so history and settings land there; the destructor deletes the folder and ignores any
// error.
struct PrivateData {
    fs::path root;
    PrivateData() {
        std::string tmpl = (fs::temp_directory_path() / "murvik-dictation-XXXXXX").string();
        root = ::mkdtemp(tmpl.data());
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    }
    ~PrivateData() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

TEST(DictationPipeline, SpokenDictationBecomesTextWithEventsInOrder) {
    PrivateData data;
    const fs::path speech = data.root / "speech.wav";
    // The sentence is synthesised with espeak-ng and converted by sox to 48 kHz, two channels,
    // floating point; the test stops if either tool fails.
    ASSERT_EQ(std::system(("espeak-ng -w '" + speech.string() +
                           "' 'Please send the report before Friday' && sox -q '" +
                           speech.string() + "' -r 48000 -c 2 -e floating-point '" +
                           (data.root / "speech48.wav").string() + "'")
                              .c_str()),
              0);

    AppState state(default_settings());
    auto model = create_whisper_context(MURVIK_DICTATION_MODEL, false, 0);
    ASSERT_TRUE(model) << model.error();
    // The slot takes its own handle, and resetting the test's copy leaves the slot as the model's
    // only holder.
    state.whisper_context.set(*model);
    model->reset();

    testing_support::FakeApp app;
    const DictationServices services = real_dictation_services();
    // Starts the dictation with the real capture, vocabulary and history services.
    auto started = start_recording(state, app, services, "en", "email");
    ASSERT_TRUE(started) << started.error();
    // paplay plays the file to the device named spk while the capture runs, and it returns only
    // once playback ends, so the stop comes after the whole sentence.
    ASSERT_EQ(
        std::system(("paplay -d spk '" + (data.root / "speech48.wav").string() + "'").c_str()), 0);

    std::promise<std::expected<std::string, std::string>> answer;
    stop_recording(state, app, services,
                   [&](std::expected<std::string, std::string> r) { answer.set_value(r); });
    auto future = answer.get_future();
    // The long wait allows for a real transcription with an actual model.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    const auto text = future.get();
    ASSERT_TRUE(text) << text.error();
    EXPECT_TRUE(is_valid_utf8(*text));

    // The model's words cannot be predicted, so the done event embeds the returned text as JSON;
    // the first entry is the overlay position for a 1920 by 1080 monitor at scale 1.
    const std::vector<std::string> want = {
        "overlay position 850,926",
        "overlay ignore-cursor on",
        "overlay show",
        "rec-state \"recording\"",
        "rec-state \"processing\"",
        "transcription-done " + nlohmann::json(*text).dump(),
        "rec-state \"idle\"",
        "overlay hide",
    };
    EXPECT_EQ(app.log(), want);
    // The stop must give the model back to its slot after transcribing.
    EXPECT_TRUE(is_transcription_ready(state)) << "the model must be back in its slot";

    auto history = get_transcript_history(10);
    ASSERT_TRUE(history) << history.error();
    // Blank text is never stored, so an empty or whitespace-only transcript leaves the history
    // empty; otherwise exactly one row holds the trimmed text with the dictation's mode and
    // language.
    if (trim_white_space(*text).empty()) {
        EXPECT_TRUE(history->empty());
    } else {
        ASSERT_EQ(history->size(), 1u);
        EXPECT_EQ((*history)[0].text, trim_white_space(*text));
        EXPECT_EQ((*history)[0].mode, "email");
        EXPECT_EQ((*history)[0].language, "en");
    }
}

// With no audio captured, the engine's error reaches the caller unchanged and the model survives
// the failed transcription.
TEST(DictationPipeline, TooShortARecordingGivesTheEnginesErrorAndKeepsTheModel) {
    PrivateData data;
    AppState state(default_settings());
    auto model = create_whisper_context(MURVIK_DICTATION_MODEL, false, 0);
    ASSERT_TRUE(model) << model.error();
    state.whisper_context.set(*model);

    testing_support::FakeApp app;
    DictationServices services = real_dictation_services();
    // The microphone gave nothing at all.
    services.start_capture = [](const SharedFlag&, const SharedSamples&) {
        return std::expected<CaptureFormat, std::string>(CaptureFormat{48000, 1});
    };
    ASSERT_TRUE(start_recording(state, app, services, "auto", "dictate"));
    std::promise<std::expected<std::string, std::string>> answer;
    stop_recording(state, app, services,
                   [&](std::expected<std::string, std::string> r) { answer.set_value(r); });
    const auto got = answer.get_future().get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "No audio data recorded");
    // The slot still holds the very same model handle after the engine's error.
    EXPECT_EQ(state.whisper_context.get(), *model);
}

} // namespace
} // namespace murvik
