// How long the user waits after ending a 5 s dictation: from the stop_recording call to its
// answer, split into the stream release, the settle wait, the transcription (with the
// vocabulary) and the rest (model hand-back, history record, events). Real capture from the
// session's sound server while speech plays, the generated base model on the CPU.
// Run inside scripts/with-test-env.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "audio/whisper_engine.hpp"
#include "dictation/recording.hpp"
#include "app/dictation_operations.hpp"
#include "util/task_pool.hpp"
#include "../../tests/support/manual_timers.hpp"

namespace murvik {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Converts a clock duration to fractional milliseconds; for example, 1500 µs gives 1.5.
double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Runs main-thread work inline on the calling thread and drops events; delayed callbacks only
// queue in timers, which this file never fires.
class QuietApp final : public AppHandle {
  public:
    void emit(std::string_view, const nlohmann::json&) override {}
    AppWindow* window(std::string_view) override { return nullptr; }
    std::optional<MonitorInfo> primary_monitor() override { return std::nullopt; }
    void run_on_main(std::function<void()> fn) override { fn(); }
    void run_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
        timers.add(delay, std::move(fn));
    }
    void exit(int) override {}

    ManualTimers timers;
};

// Times the release of the wrapped capture stream.
struct TimedStream final : CaptureStream {
    TimedStream(CaptureStreamPtr inner, Clock::time_point* released)
        : inner_(std::move(inner)), released_(released) {}
    // The inner stream is reset before the stamp, so released falls after the real release has
    // finished.
    ~TimedStream() override {
        inner_.reset();
        *released_ = Clock::now();
    }
    CaptureStreamPtr inner_;
    Clock::time_point* released_;
};

// Overwritten in every iteration, partly from pool threads, and read only after the answer's
// promise resolves.
struct Marks {
    Clock::time_point released, waited, task_start, task_end, answered;
};

void BM_StopAfterFiveSecondDictation(benchmark::State& bench) {
    // A scratch home per process keeps data paths out of the user's files; it is removed at the
    // end of the run.
    const fs::path root =
        fs::temp_directory_path() / ("murvik-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    const fs::path speech = root / "speech48.wav";
    // Speech from espeak-ng, converted by sox to 48 kHz stereo float and cut to 5 s.
    const std::string make_speech =
        "espeak-ng -w '" + (root / "s.wav").string() +
        "' 'Please send the quarterly report to the whole team before Friday afternoon, "
        "and copy me on it.' && sox -q '" +
        (root / "s.wav").string() + "' -r 48000 -c 2 -e floating-point '" + speech.string() +
        "' trim 0 5";
    // A nonzero exit of either tool skips the benchmark.
    if (std::system(make_speech.c_str()) != 0) {
        bench.SkipWithError("could not make the speech");
        return;
    }

    AppState state(default_settings());
    // The model is loaded once, outside the timed loop, and shared by every iteration.
    auto model = create_whisper_context(MURVIK_BENCH_MODEL, false, 0);
    if (!model) {
        bench.SkipWithError(model.error().c_str());
        return;
    }
    state.whisper_context.set(*model);
    QuietApp app;

    Marks marks;
    DictationServices services = real_dictation_services();
    // The original is captured by value before the member is replaced, so the wrapper calls the
    // real stream source rather than itself.
    const auto take = services.take_input_stream;
    services.take_input_stream = [&, take]() -> CaptureStreamPtr {
        return std::make_unique<TimedStream>(take(), &marks.released);
    };
    // waited marks the moment the delayed callback fires, which ends the settle wait.
    services.post_after = [&](std::chrono::milliseconds delay, std::function<void()> fn) {
        task_pool().post_after(delay, [&, fn = std::move(fn)] {
            marks.waited = Clock::now();
            fn();
        });
    };
    services.post_blocking = [&](std::function<void()> fn) {
        blocking_pool().post([&, fn = std::move(fn)] {
            marks.task_start = Clock::now();
            fn();
            // fn posts the rest to a task worker before it returns; good enough as its end.
        });
    };
    const auto transcribe = services.transcribe_samples;
    // task_end is stamped after the real transcription returns, inside the blocking task.
    services.transcribe_samples = [&, transcribe](auto&&... args) {
        auto r = transcribe(args...);
        marks.task_end = Clock::now();
        return r;
    };

    double release = 0, wait = 0, transcription = 0, post = 0;
    for (auto _ : bench) {
        const auto recording_since = Clock::now();
        auto started = start_recording(state, app, services, "en", "dictate");
        if (!started) {
            bench.SkipWithError(started.error().c_str());
            return;
        }
        // std::system waits for playback on device spk to end.
        if (std::system(("paplay -d spk '" + speech.string() + "'").c_str()) != 0) {
            bench.SkipWithError("paplay failed");
            return;
        }
        // Sleeping to a fixed point makes the recording last 5 s from before start_recording,
        // however long playback took.
        std::this_thread::sleep_until(recording_since + std::chrono::seconds(5));
        std::promise<bool> done;
        const auto t0 = Clock::now();
        stop_recording(state, app, services, [&](std::expected<std::string, std::string> r) {
            marks.answered = Clock::now();
            done.set_value(r.has_value());
        });
        // Blocks until the stop's callback answers; a failed dictation skips the benchmark.
        if (!done.get_future().get()) {
            bench.SkipWithError("the dictation failed");
            return;
        }
        // For example, with t0 = 0, released = 2 ms, waited = 302 ms, task_start = 303 ms,
        // task_end = 900 ms and answered = 905 ms, the parts are 2, 300, 597 and 5 ms. The 1 ms
        // between waited and task_start falls in none of them.
        bench.SetIterationTime(std::chrono::duration<double>(marks.answered - t0).count());
        release += ms(marks.released - t0);
        wait += ms(marks.waited - marks.released);
        transcription += ms(marks.task_end - marks.task_start);
        post += ms(marks.answered - marks.task_end);
    }
    // The sums are divided by the iteration count, which is 3 as set below.
    const double n = static_cast<double>(bench.iterations());
    bench.counters["release_ms"] = release / n;
    bench.counters["wait_ms"] = wait / n;
    bench.counters["transcription_ms"] = transcription / n;
    bench.counters["post_ms"] = post / n;
    // The error_code overload keeps a failed removal from throwing.
    std::error_code ec;
    fs::remove_all(root, ec);
}
// Manual time reports only the stop-to-answer span, not the 5 s recording or playback.
BENCHMARK(BM_StopAfterFiveSecondDictation)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// How long start_recording holds the main thread: connecting to the sound server, finding
// the default source and starting its stream. Each stop here finds no model and ends at once.
void BM_StartRecordingOnTheMainThread(benchmark::State& bench) {
    AppState state(default_settings());
    QuietApp app;
    const DictationServices services = real_dictation_services();
    for (auto _ : bench) {
        auto started = start_recording(state, app, services, "en", "dictate");
        if (!started) {
            bench.SkipWithError(started.error().c_str());
            return;
        }
        // Timing pauses so only start_recording is measured; the stop and its wait fall outside.
        bench.PauseTiming();
        std::promise<void> done;
        stop_recording(state, app, services,
                       [&](std::expected<std::string, std::string>) { done.set_value(); });
        done.get_future().wait();
        bench.ResumeTiming();
    }
}
BENCHMARK(BM_StartRecordingOnTheMainThread)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
} // namespace murvik

BENCHMARK_MAIN();
