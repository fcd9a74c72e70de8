// Start and stop of a dictation against scripted neighbours: every way out with its events
// and overlay requests, the transcription inputs, polish and the model slot.
#include "dictation/recording.hpp"

#include <gmock/gmock.h>
#include <future>
#include <thread>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "recording_fakes.hpp"

namespace murvik {
namespace {

using testing::ElementsAre;
using testing_support::Harness;
using testing_support::HistoryRow;
using Strings = std::vector<std::string>;

// The answer a stop gives when the model slot is empty.
constexpr const char* kNoModel =
    "No Whisper model loaded. Download a model from setup or wait for startup to finish.";

// The expected points fit x = width/2 − 110·scale and y = height − 154·scale, rounded: for 1920 by
// 1080 at 1.25, 960 − 137.5 = 822.5 becomes 823 and 1080 − 192.5 = 887.5 becomes 888. A scale of
// 1e12 saturates to the lowest int32, and a NaN scale gives 0,0.
TEST(OverlayPlacement, PrimaryMonitorExamplesAndRounding) {
    struct Case {
        MonitorInfo monitor;
        std::int32_t x, y;
    };
    const Case cases[] = {
        {{1920, 1080, 1.0}, 850, 926},
        {{2880, 1620, 1.5}, 1275, 1389},
        {{1920, 1080, 1.25}, 823, 888}, // 822.5 and 887.5, halves away from zero
        {{100, 50, 1.0}, -60, -104},    // smaller than the overlay: negative, kept
        {{0, 0, 1e12},
         std::numeric_limits<std::int32_t>::min(),
         std::numeric_limits<std::int32_t>::min()},
        {{1920, 1080, std::nan("")}, 0, 0},
    };
    for (const auto& c : cases) {
        const auto p = overlay_position(c.monitor);
        EXPECT_EQ(p.x, c.x) << c.monitor.width << "x" << c.monitor.height << "@" << c.monitor.scale;
        EXPECT_EQ(p.y, c.y) << c.monitor.width << "x" << c.monitor.height << "@" << c.monitor.scale;
    }
}

// Rounding takes halves away from zero, clamps to the int32 range, lets infinities saturate and
// maps NaN to 0; 2147483646.6 rounds up to the largest int32.
TEST(OverlayPlacement, RoundingSaturates) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, std::int32_t> cases[] = {
        {2.5, 3},
        {-2.5, -3},
        {-0.5, -1},
        {2.4999, 2},
        {2147483646.6, 2147483647},
        {3e9, 2147483647},
        {-3e9, -2147483647 - 1},
        {inf, 2147483647},
        {-inf, -2147483647 - 1},
        {std::nan(""), 0},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(round_to_i32(in), want) << in;
}

// The overlay follows the screen between dictations too: a screen that shrinks while it shows
// must not leave it outside. The watch is set up before the windows exist.
TEST(OverlayPlacement, PlacedAgainByTheRuleWhenTheMonitorsChange) {
    // The watch is registered while no overlay window exists, and the window appears before the
    // change fires. The requests fit the placement rule: 1280 by 720 gives 640 − 110 = 530 and 720
    // − 154 = 566, while scale 2 gives 960 − 220 = 740 and 1080 − 308 = 772.
    struct Case {
        const char* what;
        std::optional<MonitorInfo> after;
        Strings requests;
    };
    const Case cases[] = {
        {"the screen shrinks", MonitorInfo{1280, 720, 1.0}, {"overlay position 530,566"}},
        {"the scale changes", MonitorInfo{1920, 1080, 2.0}, {"overlay position 740,772"}},
        {"no primary monitor left", std::nullopt, {}},
    };
    // Each case uses a fresh app, so every log holds only that case's requests; a change that
    // leaves no primary monitor yields no request.
    for (const auto& c : cases) {
        testing_support::FakeApp app;
        app.has_overlay = false;
        follow_monitor_changes(app);
        app.has_overlay = true;
        app.change_monitor(c.after);
        EXPECT_EQ(app.log(), c.requests) << c.what;
    }
}

// When the monitor changes while there is no overlay window, nothing at all is requested.
TEST(OverlayPlacement, NoOverlayWindowNothingToPlace) {
    testing_support::FakeApp app;
    app.has_overlay = false;
    follow_monitor_changes(app);
    app.change_monitor(MonitorInfo{1280, 720, 1.0});
    EXPECT_TRUE(app.log().empty());
}

// Checks that the start clears and reuses the sample array, stores the capture's 44100 Hz stereo
// format, keeps the new language and mode, then places the overlay for 2880 by 1620 at 1.5 before
// showing it and announcing the recording state.
TEST(StartRecording, SuccessStoresFormatPlacesOverlayThenAnnounces) {
    Harness h;
    // Stale samples are put in first so the test can see that the start clears them.
    h.state.samples->with([](auto& v) { v.assign({9.0f, 9.0f}); });
    h.app.monitor = MonitorInfo{2880, 1620, 1.5};
    ASSERT_TRUE(h.start("de", "email"));

    EXPECT_TRUE(h.seen_at_start.empty()) << "the array must be emptied before the capture";
    EXPECT_GE(h.capacity_at_start, kInitialSampleCapacity)
        << "the first dictation records into the room reserved at start-up";
    EXPECT_TRUE(h.state.recording->load());
    EXPECT_EQ(h.state.sample_rate.get(), 44100u);
    EXPECT_EQ(h.state.channels.get(), 2u);
    const Settings live = h.state.settings.get();
    EXPECT_EQ(live.language, "de");
    EXPECT_EQ(live.mode, "email");
    EXPECT_THAT(h.app.log(), ElementsAre("overlay position 1275,1389", "overlay ignore-cursor on",
                                         "overlay show", "rec-state \"recording\""));
}

// Without a monitor the position request is dropped but the overlay still shows; without an
// overlay window only the state event is left.
TEST(StartRecording, WindowAndMonitorMissing) {
    Harness h;
    h.app.monitor.reset();
    ASSERT_TRUE(h.start());
    EXPECT_THAT(h.app.log(),
                ElementsAre("overlay ignore-cursor on", "overlay show", "rec-state \"recording\""));

    Harness g;
    g.app.has_overlay = false;
    ASSERT_TRUE(g.start());
    EXPECT_THAT(g.app.log(), ElementsAre("rec-state \"recording\""));
}

// A refused start changes nothing: the first dictation's language and mode stay, no event is sent
// and only one stream exists.
TEST(StartRecording, RefusedWhileRecording) {
    Harness h;
    ASSERT_TRUE(h.start("de", "email"));
    h.app.clear();
    auto again = h.start("fr", "code");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Already recording");
    EXPECT_EQ(h.state.settings.get().language, "de");
    EXPECT_EQ(h.state.settings.get().mode, "email");
    EXPECT_TRUE(h.app.log().empty());
    EXPECT_EQ(h.streams_alive, 1);
}

// A failed capture rolls back the recording flag, the samples, the stream slot and the audio
// format, but the language and mode written at the start stay. No event is sent, and a later stop
// finds nothing to end.
TEST(StartRecording, CaptureFailureUndoesEverythingButTheSettings) {
    Harness h;
    h.state.sample_rate.with([](std::uint32_t& r) { r = 16000; });
    h.capture_error =
        "No input device found. Check microphone permissions and input device settings.";
    // A stream already sits in the slot before the start, so the test can see the failure path
    // empty the slot.
    h.slot = std::make_unique<testing_support::FakeStream>(h.streams_alive); // left by a bug
    auto got = h.start("de", "email");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), *h.capture_error);
    EXPECT_FALSE(h.state.recording->load());
    EXPECT_TRUE(h.state.samples->get().empty());
    EXPECT_EQ(h.streams_alive, 0) << "the slot must be emptied";
    EXPECT_EQ(h.state.sample_rate.get(), 16000u);
    EXPECT_EQ(h.state.channels.get(), 1u) << "the initial channel count stays";
    EXPECT_EQ(h.state.settings.get().language, "de");
    EXPECT_EQ(h.state.settings.get().mode, "email");
    EXPECT_TRUE(h.app.log().empty());

    auto stop = h.stop();
    ASSERT_FALSE(stop);
    EXPECT_EQ(stop.error(), "Not recording");
}

// Every way out of a stop, with the events and overlay requests in order.
TEST(StopRecording, EventsAndOverlayOnEveryWayOut) {
    // Each case prepares a loaded model and a running dictation, unless it is the not-recording
    // case, then changes one dependency before the stop. It compares the answer, the event log and
    // whether the model is back in its slot.
    struct Case {
        const char* what;
        void (*setup)(Harness&);
        std::expected<std::string, std::string> want;
        Strings log;
        bool model_after;
    };
    // On failure the overlay hides before the idle event; on success, in the cases below, idle
    // comes first and hide last.
    const Strings failed = {"rec-state \"processing\"", "overlay hide", "rec-state \"idle\""};
    // Only the empty-slot case leaves no model afterwards, since its setup put nothing there;
    // every other failure returns the model.
    const Case cases[] = {
        {"not recording", [](Harness&) {}, std::unexpected("Not recording"), {}, true},
        {"empty slot", [](Harness& h) { h.state.whisper_context.set(nullptr); },
         std::unexpected(kNoModel), failed, false},
        {"task failed inside",
         [](Harness& h) {
             // An exception inside the transcription reaches the caller as an error with its
             // message prefixed, not as a crash.
             h.transcribe = []() -> std::expected<std::string, std::string> {
                 throw std::runtime_error("out of memory");
             };
         },
         std::unexpected("Task join error: transcription task failed: out of memory"), failed,
         true},
        {"transcription error",
         [](Harness& h) {
             h.transcribe = [] {
                 return std::expected<std::string, std::string>(
                     std::unexpected("No audio data recorded"));
             };
         },
         std::unexpected("No audio data recorded"), failed, true},
        {"vocabulary error",
         [](Harness& h) {
             // When the vocabulary fails, the raw transcript is returned without the vocabulary's
             // marker, and the stop still succeeds.
             h.vocabulary = [](std::string_view, std::string_view) {
                 return std::expected<std::string, std::string>(
                     std::unexpected("Failed to open database: disk full"));
             };
         },
         // The spoken text survives a vocabulary that cannot be read.
         std::string("hello world"),
         Strings{"rec-state \"processing\"", "transcription-done \"hello world\"",
                 "rec-state \"idle\"", "overlay hide"},
         true},
        {"history cannot keep it",
         [](Harness& h) {
             // A history failure is reported as its own event before the done event, and the text
             // is still returned.
             h.history_result = std::unexpected("DB init error: file is not a database");
         },
         std::string("hello world [vocab]"),
         Strings{"rec-state \"processing\"",
                 "history-error \"DB init error: file is not a database\"",
                 "transcription-done \"hello world [vocab]\"", "rec-state \"idle\"",
                 "overlay hide"},
         true},
        {"success", [](Harness&) {}, std::string("hello world [vocab]"),
         Strings{"rec-state \"processing\"", "transcription-done \"hello world [vocab]\"",
                 "rec-state \"idle\"", "overlay hide"},
         true},
    };
    // Every stop, successful or not, leaves no stream alive and the flag down; each real stop
    // waits exactly once for 120 ms.
    for (const auto& c : cases) {
        Harness h;
        h.load_model();
        if (std::string_view(c.what) != "not recording") {
            ASSERT_TRUE(h.start()) << c.what;
        }
        c.setup(h);
        h.app.clear();
        auto got = h.stop();
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_EQ(h.app.log(), c.log) << c.what;
        EXPECT_EQ(is_transcription_ready(h.state), c.model_after) << c.what;
        EXPECT_EQ(h.streams_alive, 0) << c.what;
        EXPECT_FALSE(h.state.recording->load()) << c.what;
        if (std::string_view(c.what) != "not recording") {
            EXPECT_THAT(h.delays, ElementsAre(std::chrono::milliseconds(120))) << c.what;
        }
    }
}

// Only the exact string "auto" turns into no language, so "Auto" is passed on as written; the
// dictate mode sends no prompt, and other modes send their own.
TEST(StopRecording, TranscriptionGetsTheDictationsAudioLanguageAndPrompt) {
    struct Case {
        const char* lang;
        const char* mode;
        std::optional<std::string> language, prompt;
    };
    const Case cases[] = {
        {"auto", "dictate", std::nullopt, std::nullopt},
        {"de", "email", "de", "prompt for email"},
        {"Auto", "code", "Auto", "prompt for code"}, // only the exact "auto" detects
    };
    for (const auto& c : cases) {
        Harness h;
        h.load_model();
        ASSERT_TRUE(h.start(c.lang, c.mode));
        auto got = h.stop();
        ASSERT_TRUE(got) << got.error();
        ASSERT_EQ(h.transcribe_calls.size(), 1u);
        const auto& call = h.transcribe_calls[0];
        // The transcription gets exactly the captured samples with the format stored at the start.
        EXPECT_EQ(call.samples, h.captured);
        EXPECT_EQ(call.rate, 44100u);
        EXPECT_EQ(call.channels, 2u);
        EXPECT_EQ(call.language, c.language) << c.lang;
        EXPECT_EQ(call.prompt, c.prompt) << c.mode;
        // The model is taken out of its slot for the transcription, so the slot reports not ready
        // while it runs.
        EXPECT_FALSE(call.ready_during) << "the model is out of its slot while transcribing";
        EXPECT_THAT(h.history, ElementsAre(HistoryRow{"hello world [vocab]", c.mode, c.lang}));
        // The taken array leaves no room behind.
        EXPECT_EQ(h.state.samples->with([](auto& v) { return v.capacity(); }), 0u);
    }
}

// Polish runs only when enabled and the key is not blank, and a key of spaces, a tab and a
// no-break space counts as blank. An empty answer or a provider error falls back to the raw text,
// and only the error writes a line to stderr.
TEST(StopRecording, PolishOnlyWithAKeyAndFallsBackToTheRawText) {
    struct Case {
        const char* what;
        bool enabled;
        const char* key;
        std::expected<std::string, std::string> answer;
        std::string want;
        bool requested;
        std::string stderr_text;
    };
    const Case cases[] = {
        {"off", false, "sk-1", std::string("Polished."), "hello world [vocab]", false, ""},
        {"blank key", true, " \t\u00a0 ", std::string("Polished."), "hello world [vocab]", false,
         ""},
        {"polished", true, "sk-1", std::string("Polished."), "Polished.", true, ""},
        {"empty answer", true, "sk-1", std::string(""), "hello world [vocab]", true, ""},
        {"provider error", true, "sk-1", std::unexpected("Groq API error (401): bad key"),
         "hello world [vocab]", true,
         "[murvik] AI polish failed, using raw text: Groq API error (401): bad key\n"},
    };
    for (const auto& c : cases) {
        Harness h;
        h.load_model();
        h.state.settings.with([&](Settings& s) {
            s.ai_polish_enabled = c.enabled;
            s.ai_api_key = c.key;
            s.ai_provider = "openai";
            s.ai_model = "gpt-4o-mini";
        });
        // The fake provider gives each case's prepared answer.
        h.polish_answer = [&] { return c.answer; };
        ASSERT_TRUE(h.start("en", "meeting"));
        // Stderr is captured around the stop alone, so any text in it comes from the polish
        // fallback.
        testing::internal::CaptureStderr();
        auto got = h.stop();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text) << c.what;
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(*got, c.want) << c.what;
        ASSERT_EQ(h.polish_calls.size(), c.requested ? 1u : 0u) << c.what;
        if (c.requested) {
            const auto& p = h.polish_calls[0];
            EXPECT_EQ(p.provider, "openai");
            EXPECT_EQ(p.key, "sk-1");
            EXPECT_EQ(p.model, "gpt-4o-mini");
            // The polish prompt is built from the dictation's mode.
            EXPECT_EQ(p.prompt, "polish as meeting");
            EXPECT_EQ(p.text, "hello world [vocab]");
        }
        // History and the done event both carry the final text, polished or raw.
        EXPECT_THAT(h.history, ElementsAre(HistoryRow{c.want, "meeting", "en"})) << c.what;
        EXPECT_THAT(h.app.log(),
                    testing::Contains("transcription-done " + nlohmann::json(c.want).dump()))
            << c.what;
    }
}

// An empty transcript is still a success and sends a done event with an empty string.
TEST(StopRecording, EmptyTextIsASuccess) {
    Harness h;
    h.load_model();
    // The vocabulary is replaced by one that returns its input, so the empty text stays empty
    // instead of gaining a marker.
    h.transcribe = [] { return std::expected<std::string, std::string>(""); };
    h.vocabulary = [](std::string_view t, std::string_view) {
        return std::expected<std::string, std::string>(std::string(t));
    };
    ASSERT_TRUE(h.start());
    h.app.clear();
    auto got = h.stop();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "");
    EXPECT_THAT(h.app.log(), ElementsAre("rec-state \"processing\"", "transcription-done \"\"",
                                         "rec-state \"idle\"", "overlay hide"));
    // The store itself skips a blank text.
    EXPECT_THAT(h.history, ElementsAre(HistoryRow{"", "dictate", "en"}));
}

// Settings changed while the transcription runs do not reach this dictation: no polish request is
// made, and history keeps the language and mode from the start.
TEST(StopRecording, SettingsSavedDuringTheTranscriptionDoNotApply) {
    Harness h;
    h.load_model();
    ASSERT_TRUE(h.start("en", "dictate"));
    h.transcribe = [&] {
        h.state.settings.with([](Settings& s) {
            s.ai_polish_enabled = true;
            s.ai_api_key = "sk-late";
            s.mode = "code";
            s.language = "fr";
        });
        return std::expected<std::string, std::string>("hello");
    };
    auto got = h.stop();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "hello [vocab]");
    EXPECT_TRUE(h.polish_calls.empty());
    EXPECT_THAT(h.history, ElementsAre(HistoryRow{"hello [vocab]", "dictate", "en"}));
}

// A model put into the slot during the transcription wins, and the dictation's model is dropped
// instead of being put back over it.
TEST(StopRecording, ModelLoadedDuringTheTranscriptionStaysInTheSlot) {
    Harness h;
    h.load_model();
    const ModelHandle first = h.state.whisper_context.get();
    const ModelHandle newer = std::make_shared<testing_support::SpeechModelStub>();
    ASSERT_TRUE(h.start());
    h.transcribe = [&] {
        h.state.whisper_context.set(newer); // as load_model would
        return std::expected<std::string, std::string>("hi");
    };
    ASSERT_TRUE(h.stop());
    EXPECT_EQ(h.state.whisper_context.get(), newer);
    // A count of 1 means only the test's own copy of the first model remains.
    EXPECT_EQ(first.use_count(), 1) << "the dictation's model is released, not kept anywhere";
}

// The harness holds back the 120 ms timer of the stop. During that wait the stream is already
// closed and the model still in its slot, so a new start may begin. Once the timer runs, the first
// stop must transcribe only the audio it had.
TEST(StopRecording, ReadyDuringTheWaitAndAStartThenKeepsTheEarlierAudio) {
    Harness h;
    h.load_model();
    h.hold_timer = true;
    ASSERT_TRUE(h.start());
    auto answer = h.stop_async();
    ASSERT_TRUE(h.held_timer) << "the stop must wait on a timer, not on its worker";
    EXPECT_TRUE(is_transcription_ready(h.state));
    EXPECT_EQ(h.streams_alive, 0) << "the stream is released before the wait";

    // A new dictation starts during the wait and captures something else.
    const std::vector<float> first = h.captured;
    // Different samples for the second dictation make it possible to tell the two transcriptions
    // apart.
    h.captured = {0.125f, 0.125f};
    ASSERT_TRUE(h.start());
    h.hold_timer = false;
    // Posting the held timer to the task pool resumes the first stop's wait.
    task_pool().post(std::move(h.held_timer));
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(answer.get());
    ASSERT_EQ(h.transcribe_calls.size(), 1u);
    EXPECT_EQ(h.transcribe_calls[0].samples, first);
    // Finishing the first stop does not end the newer dictation.
    EXPECT_TRUE(h.state.recording->load()) << "the new dictation still records";
    auto second = h.stop();
    ASSERT_TRUE(second) << second.error();
    ASSERT_EQ(h.transcribe_calls.size(), 2u);
    EXPECT_EQ(h.transcribe_calls[1].samples, h.captured);
}

// Start, stop, start, stop without waiting: the second stop finds the model out with the
// first transcription and waits for it instead of dropping its audio.
TEST(StopRecording, ASecondStopWaitsForTheModelOfTheFirst) {
    // The first transcription blocks on a gate while it holds the model, so the second stop meets
    // an empty slot.
    Harness h;
    h.load_model();
    std::promise<void> entered, gate;
    auto gate_open = gate.get_future().share();
    int calls = 0;
    h.transcribe = [&]() -> std::expected<std::string, std::string> {
        if (calls++ == 0) {
            entered.set_value();
            gate_open.wait();
            return std::string("first");
        }
        return std::string("second");
    };
    ASSERT_TRUE(h.start());
    auto first = h.stop_async();
    entered.get_future().wait(); // the first transcription holds the model

    const std::vector<float> first_audio = h.captured;
    h.captured = {0.75f, 0.75f, -0.75f, -0.75f};
    ASSERT_TRUE(h.start());
    h.hold_timer = true;
    auto second = h.stop_async();
    ASSERT_TRUE(h.held_timer);
    // The gate opens only after this, so the second stop has to wait for the model; a kNoModel
    // failure at this point would lose its audio.
    h.held_timer(); // the second stop reaches the empty slot while the first transcribes
    gate.set_value();

    ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(first.get(), std::string("first [vocab]"));
    EXPECT_EQ(second.get(), std::string("second [vocab]"));
    // The lock is taken because the transcribe calls are recorded from worker threads.
    std::lock_guard lock(h.mutex);
    ASSERT_EQ(h.transcribe_calls.size(), 2u);
    EXPECT_EQ(h.transcribe_calls[0].samples, first_audio);
    EXPECT_EQ(h.transcribe_calls[1].samples, h.captured);
    EXPECT_TRUE(is_transcription_ready(h.state)) << "the model is back in its slot";
}

// A stop that ends while a newer dictation records leaves that dictation's overlay alone;
// the last dictation to end hides it.
TEST(StopRecording, AnEarlierStopLeavesTheOverlayOfTheNextDictation) {
    // A first stop that finishes while a second dictation records sends only its done event: no
    // idle state and no hide that would remove the live dictation's overlay.
    Harness h;
    h.load_model();
    std::promise<void> entered, gate;
    auto gate_open = gate.get_future().share();
    int calls = 0;
    h.transcribe = [&]() -> std::expected<std::string, std::string> {
        if (calls++ == 0) {
            entered.set_value();
            gate_open.wait();
        }
        return std::string("text");
    };
    ASSERT_TRUE(h.start());
    auto first = h.stop_async();
    entered.get_future().wait();
    ASSERT_TRUE(h.start());
    h.app.clear();
    gate.set_value();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(first.get());
    EXPECT_THAT(h.app.log(), ElementsAre("transcription-done \"text [vocab]\""))
        << "the second dictation is still recording";
    h.app.clear();
    ASSERT_TRUE(h.stop());
    EXPECT_THAT(h.app.log(),
                ElementsAre("rec-state \"processing\"", "transcription-done \"text [vocab]\"",
                            "rec-state \"idle\"", "overlay hide"));
}

// A start that runs while a stop is releasing its stream records into its own array.
TEST(StopRecording, AStartDuringTheReleaseKeepsBothDictationsAudio) {
    // The start runs inside the harness's release hook, that is, while the first stop is still
    // closing its stream. Each dictation must then transcribe its own samples with its own
    // language and be stored with its own mode.
    Harness h;
    h.load_model();
    const std::vector<float> first_audio = h.captured;
    const std::vector<float> second_audio = {0.5f, 0.5f};
    std::expected<void, std::string> restarted = std::unexpected(std::string("not run"));
    h.during_release = [&] {
        h.captured = second_audio;
        restarted = h.start("fr", "code");
    };
    ASSERT_TRUE(h.start("de", "email"));
    auto first = h.stop();
    ASSERT_TRUE(restarted) << restarted.error();
    ASSERT_TRUE(first) << first.error();
    auto second = h.stop();
    ASSERT_TRUE(second) << second.error();

    ASSERT_EQ(h.transcribe_calls.size(), 2u);
    EXPECT_EQ(h.transcribe_calls[0].samples, first_audio);
    EXPECT_EQ(h.transcribe_calls[0].language, "de");
    EXPECT_EQ(h.transcribe_calls[1].samples, second_audio);
    EXPECT_EQ(h.transcribe_calls[1].language, "fr");
    EXPECT_THAT(h.history, ElementsAre(HistoryRow{"hello world [vocab]", "email", "de"},
                                       HistoryRow{"hello world [vocab]", "code", "fr"}));
    EXPECT_EQ(h.streams_alive, 0);
}

// What the sound server still holds at the stop is read in while the dictation takes blocks,
// so it is transcribed; a start during that drain is already allowed and records apart.
TEST(StopRecording, WhatTheServerStillHoldsAtTheStopIsTranscribed) {
    // Samples held back by the fake server are drained after the recording flag has dropped. They
    // join the first dictation's audio, while a start made during the drain records only its own
    // samples.
    Harness h;
    h.load_model();
    const std::vector<float> spoken = h.captured;
    h.held_back = {0.75f, -0.75f};
    std::expected<void, std::string> restarted = std::unexpected(std::string("not run"));
    bool recording_during_drain = true;
    h.during_drain = [&] {
        recording_during_drain = h.state.recording->load();
        h.held_back = {};
        // The drain hook clears the held-back samples, so the second dictation has none to drain.
        h.captured = {0.5f, 0.5f};
        restarted = h.start("fr", "code");
    };
    ASSERT_TRUE(h.start("de", "email"));
    auto first = h.stop();
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(recording_during_drain) << "the recording flag drops before the drain";
    ASSERT_TRUE(restarted) << restarted.error();
    auto second = h.stop();
    ASSERT_TRUE(second) << second.error();

    ASSERT_EQ(h.transcribe_calls.size(), 2u);
    std::vector<float> whole = spoken;
    whole.insert(whole.end(), {0.75f, -0.75f});
    EXPECT_EQ(h.transcribe_calls[0].samples, whole) << "the held-back block is lost";
    EXPECT_EQ(h.transcribe_calls[1].samples, (std::vector<float>{0.5f, 0.5f}));
    EXPECT_EQ(h.streams_alive, 0);
}

// A stop that comes while the start is still opening the device ends that dictation once
// the device is open: no capture is left running.
// The command's form: the caller (the main thread) gets its call back before the device has
// opened, and the answer comes once the capture runs; a stop sent meanwhile ends it.
TEST(StartRecording, TheCommandReturnsBeforeTheDeviceOpensAndAnswersOnceItRuns) {
    // The device opens on another thread. The command returns with the flag and settings already
    // set, and its answer waits for the open. A stop sent during the open still ends that
    // dictation once the capture runs.
    Harness h;
    h.load_model();
    std::promise<void> opened;
    std::shared_future<void> open_now = opened.get_future().share();
    std::thread::id opened_on;
    // The open blocks until the test releases it and records which thread it ran on.
    h.during_open = [&] {
        opened_on = std::this_thread::get_id();
        open_now.wait();
    };
    std::promise<std::expected<void, std::string>> answer;
    auto answered = answer.get_future();
    start_recording(h.state, h.app, h.services(), "de", "email",
                    [&answer](std::expected<void, std::string> r) { answer.set_value(std::move(r)); });
    // Back on the caller: the dictation is live and its settings set, the device not open.
    EXPECT_TRUE(h.state.recording->load());
    EXPECT_EQ(h.state.settings.get().language, "de");
    // Within 50 ms there is no answer and no overlay request, because the device is still opening.
    EXPECT_EQ(answered.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_TRUE(h.app.log().empty());
    auto again = h.start();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Already recording");
    auto stopped = h.stop_async();

    // Releasing the open lets the answer arrive and the stop that was already sent go ahead.
    opened.set_value();
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(answered.get());
    EXPECT_NE(opened_on, std::this_thread::get_id()) << "the device opened on the caller's thread";
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(stopped.get(), std::string("hello world [vocab]"));
    EXPECT_EQ(h.streams_alive, 0);
    // The overlay is placed only after the device has opened.
    EXPECT_EQ(h.app.log().front(), "overlay position 850,926");
}

// When the callback form of the capture fails, it answers with the capture's error, leaves the
// flag down and sends nothing; the next start is refused by the capture again, not as already
// recording.
TEST(StartRecording, TheCommandsCaptureFailureAnswersItsErrorAndLeavesNothingLive) {
    Harness h;
    h.capture_error = "No input device available";
    std::promise<std::expected<void, std::string>> answer;
    start_recording(h.state, h.app, h.services(), "en", "dictate",
                    [&answer](std::expected<void, std::string> r) { answer.set_value(std::move(r)); });
    auto result = answer.get_future().get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No input device available");
    EXPECT_FALSE(h.state.recording->load());
    EXPECT_TRUE(h.app.log().empty());
    auto next = h.start();
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(), "No input device available") << "a new start must be allowed";
}

// A stop issued from inside the device open still waits for the capture. The dictation then runs
// its whole sequence of events, and the microphone ends closed.
TEST(StopRecording, AStopDuringTheDeviceOpenEndsThatDictation) {
    Harness h;
    h.load_model();
    std::optional<std::future<std::expected<std::string, std::string>>> stopped;
    // The stop is sent from the open hook, while the start is still in progress.
    h.during_open = [&] { stopped = h.stop_async(); };
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(stopped);
    ASSERT_EQ(stopped->wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(stopped->get(), std::string("hello world [vocab]"));
    EXPECT_EQ(h.streams_alive, 0) << "the microphone must be closed";
    EXPECT_FALSE(h.state.recording->load());
    ASSERT_EQ(h.transcribe_calls.size(), 1u);
    EXPECT_EQ(h.transcribe_calls[0].samples, h.captured);
    EXPECT_THAT(h.app.log(),
                ElementsAre("overlay position 850,926", "overlay ignore-cursor on", "overlay show",
                            "rec-state \"recording\"", "rec-state \"processing\"",
                            "transcription-done \"hello world [vocab]\"", "rec-state \"idle\"",
                            "overlay hide"));
    // The stop made during the open ended the dictation, so one more is refused.
    auto again = h.stop();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Not recording");
}

} // namespace
} // namespace murvik
