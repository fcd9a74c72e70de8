// Samples in to text out through transcribe_samples, against whisper.cpp's own
// whisper_full on the same 16 kHz audio with the same parameters, and the cost of the
// downmix and resampler alone. Generated base- and tiny-sized models, CPU only.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <whisper.h>
#include <unistd.h>

#include "audio/resample.hpp"
#include "audio/transcribe.hpp"
#include "audio/whisper_engine.hpp"
#include "util/allocator.hpp"

namespace murvik {
namespace {

std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(MURVIK_BENCH_FIXTURES) / name;
}

std::vector<float> read_f32(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) throw std::runtime_error("missing fixture " + path.string());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// 48 kHz stereo speech of the given length in seconds.
const std::vector<float>& recording(int seconds) {
    static const std::vector<float> five = read_f32(fixture("speech-5s-48k-stereo.f32"));
    static const std::vector<float> thirty = read_f32(fixture("speech-30s-48k-stereo.f32"));
    static const std::vector<float> sixty = read_f32(fixture("speech-60s-48k-stereo.f32"));
    return seconds == 5 ? five : seconds == 30 ? thirty : sixty;
}

// Model 0 is the base-sized one, 1 the tiny one.
const char* model_path(int which) { return which == 0 ? MURVIK_BENCH_MODEL : MURVIK_BENCH_TINY_MODEL; }
const char* model_name(int which) { return which == 0 ? "base" : "tiny"; }

// Our model handle, loaded once with the GPU off.
const ModelHandle& our_model(int which = 0) {
    static ModelHandle models[2];
    if (!models[which]) {
        auto m = create_whisper_context(std::filesystem::path(model_path(which)), false, 0);
        if (!m) throw std::runtime_error(m.error());
        models[which] = *m;
    }
    return models[which];
}

// whisper.cpp's own context with its built-in state and the same context parameters.
whisper_context* their_model(int which = 0) {
    static whisper_context* contexts[2] = {nullptr, nullptr};
    if (contexts[which] == nullptr) {
        install_engine_logging();
        whisper_context_params params = whisper_context_default_params();
        params.use_gpu = false;
        params.flash_attn = false;
        contexts[which] = whisper_init_from_file_with_params(model_path(which), params);
    }
    return contexts[which];
}

double resident_mb() {
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_TranscribeSamples(benchmark::State& state) {
    const auto& samples = recording(static_cast<int>(state.range(0)));
    const auto& model = our_model();
    for (auto _ : state) {
        auto text = transcribe_samples(model, samples, 48000, 2, std::string("en"), std::nullopt);
        if (!text) state.SkipWithError(text.error().c_str());
        benchmark::DoNotOptimize(text);
    }
}

void BM_WhisperFull(benchmark::State& state) {
    const auto& stereo = recording(static_cast<int>(state.range(0)));
    const auto speech = resample_to_16k(downmix_to_mono(stereo, 2), 48000);
    whisper_context* ctx = their_model();
    if (ctx == nullptr) {
        state.SkipWithError("whisper.cpp could not load the model");
        return;
    }
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.greedy.best_of = 1;
    params.language = "en";
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    for (auto _ : state) {
        const int rc = whisper_full(ctx, params, speech.data(), static_cast<int>(speech.size()));
        if (rc != 0) state.SkipWithError("whisper_full failed");
        std::string text;
        for (int i = 0; i < whisper_full_n_segments(ctx); ++i) {
            text += whisper_full_get_segment_text(ctx, i);
        }
        benchmark::DoNotOptimize(text);
    }
}

void BM_DownmixResample(benchmark::State& state) {
    const auto& samples = recording(30);
    for (auto _ : state) {
        auto speech = resample_to_16k(downmix_to_mono(samples, 2), 48000);
        benchmark::DoNotOptimize(speech.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples.size() / 2));
    state.SetLabel("48 kHz stereo frames");
}

// The paths back to back in every iteration, so that a load change on a shared machine
// hits them alike; the counters are medians of the per-iteration time ratios. Besides
// whisper_full on the context's long-lived state, whisper.cpp is also timed with a fresh
// state per run (what transcribe_samples does by design), which separates the cost of
// that choice from the cost of our own code.
// Args: seconds of audio, model (0 base, 1 tiny). Reports the resident memory after the
// first of our transcriptions, as the program holds it after its first dictation.
void BM_PairedRatio(benchmark::State& state) {
    const auto& stereo = recording(static_cast<int>(state.range(0)));
    const auto speech = resample_to_16k(downmix_to_mono(stereo, 2), 48000);
    const int which = static_cast<int>(state.range(1));
    const auto& model = our_model(which);
    auto* ours = dynamic_cast<WhisperContext*>(model.get());
    whisper_context* ctx = their_model(which);
    state.SetLabel(model_name(which));
    double rss_after_first = 0;
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.greedy.best_of = 1;
    params.language = "en";
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    const int n = static_cast<int>(speech.size());
    using clock = std::chrono::steady_clock;
    auto seconds = [](clock::duration d) { return std::chrono::duration<double>(d).count(); };
    std::vector<double> vs_full;
    std::vector<double> vs_fresh;
    // With the temperature fallback the decoder samples, from a generator that a state seeds
    // once: a kept state goes on along its sequence and may decode other text (other work)
    // than a fresh one. Counted, so that a ratio is read with it.
    int same_as_kept = 0;
    int same_as_fresh = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        auto text = transcribe_samples(model, stereo, 48000, 2, std::string("en"), std::nullopt);
        const auto t1 = clock::now();
        if (rss_after_first == 0) rss_after_first = resident_mb();
        // The references on the engine's thread like ours: the same warm heap and the same
        // team of engine threads (another thread's team would still be spinning down).
        std::string kept;
        int rc = engine_worker().run([&] {
            const int r = whisper_full(ctx, params, speech.data(), n);
            for (int i = 0; i < whisper_full_n_segments(ctx); ++i) {
                kept += whisper_full_get_segment_text(ctx, i);
            }
            return r;
        });
        const auto t2 = clock::now();
        std::string fresh_text;
        rc |= engine_worker().run([&] {
            whisper_state* fresh = whisper_init_state(ours->get());
            const int r = whisper_full_with_state(ours->get(), fresh, params, speech.data(), n);
            for (int i = 0; i < whisper_full_n_segments_from_state(fresh); ++i) {
                fresh_text += whisper_full_get_segment_text_from_state(fresh, i);
            }
            whisper_free_state(fresh);
            return r;
        });
        const auto t3 = clock::now();
        if (!text || rc != 0) {
            state.SkipWithError("a transcription failed");
            continue;
        }
        same_as_kept += text_of_segments(std::vector<std::string_view>{kept}) == *text;
        same_as_fresh += text_of_segments(std::vector<std::string_view>{fresh_text}) == *text;
        vs_full.push_back(seconds(t1 - t0) / seconds(t2 - t1));
        vs_fresh.push_back(seconds(t1 - t0) / seconds(t3 - t2));
    }
    if (vs_full.empty()) return;
    std::sort(vs_full.begin(), vs_full.end());
    std::sort(vs_fresh.begin(), vs_fresh.end());
    state.counters["ours_over_whisper_full"] = vs_full[vs_full.size() / 2];
    state.counters["ours_over_fresh_state_run"] = vs_fresh[vs_fresh.size() / 2];
    state.counters["rss_mb_after_first"] = rss_after_first;
    state.counters["same_text_as_kept"] = same_as_kept / static_cast<double>(vs_full.size());
    state.counters["same_text_as_fresh"] = same_as_fresh / static_cast<double>(vs_full.size());
}

// Proportional set size of this process, from /proc/self/smaps_rollup.
double pss_mb() {
    std::ifstream in("/proc/self/smaps_rollup");
    std::string key;
    while (in >> key) {
        if (key == "Pss:") {
            double kb = 0;
            in >> kb;
            return kb / 1024.0;
        }
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

// What a program in the tray keeps: 20 dictations of 5 s back to back with a model loaded
// here, then the time the user leaves it alone. The reference is the figure right after
// the model load. Also the first (cold) run against the median of the warm ones.
// Run it alone (--benchmark_filter=MemoryAfterDictations), so no other case's model and
// buffers are in the figures. Arg: model (0 base, 1 tiny).
void BM_MemoryAfterDictations(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const auto& stereo = recording(5);
    state.SetLabel(model_name(which));
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        auto loaded = create_whisper_context(std::filesystem::path(model_path(which)), false, 0);
        if (!loaded) {
            state.SkipWithError(loaded.error().c_str());
            return;
        }
        const double after_load = pss_mb();
        std::vector<double> ms;
        for (int i = 0; i < 20; ++i) {
            const auto t0 = clock::now();
            auto text = transcribe_samples(*loaded, stereo, 48000, 2, std::string("en"), std::nullopt);
            ms.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());
            if (!text) {
                state.SkipWithError(text.error().c_str());
                return;
            }
        }
        const double after_last = pss_mb();
        std::this_thread::sleep_for(std::chrono::seconds(30));
        const double idle = pss_mb();
        const double first = ms.front();
        std::vector<double> warm(ms.begin() + 1, ms.end());
        std::sort(warm.begin(), warm.end());
        state.counters["pss_mb_after_load"] = after_load;
        state.counters["pss_mb_after_20"] = after_last;
        state.counters["pss_mb_30s_later"] = idle;
        state.counters["idle_over_after_load"] = idle / after_load;
        state.counters["first_run_ms"] = first;
        state.counters["warm_run_ms_median"] = warm[warm.size() / 2];
    }
}

// The state that every transcription makes and frees: the fixed cost of one state per call.
void BM_StateCreateFree(benchmark::State& state) {
    auto* context = dynamic_cast<WhisperContext*>(our_model().get());
    for (auto _ : state) {
        whisper_state* s = whisper_init_state(context->get());
        benchmark::DoNotOptimize(s);
        whisper_free_state(s);
    }
}

// On a shared machine the load drifts; the minimum over repetitions is the figure that
// load cannot improve, so it is reported beside the mean.
double minimum(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

#define MURVIK_ENGINE_RUN(fn, seconds)                                                             \
    BENCHMARK(fn)                                                                                  \
        ->Arg(seconds)                                                                             \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->Iterations(1)                                                                            \
        ->Repetitions(7)                                                                           \
        ->ComputeStatistics("min", minimum)

BENCHMARK(BM_PairedRatio)
    ->ArgsProduct({{5, 30, 60}, {0, 1}})
    ->ArgNames({"s", "model"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);
MURVIK_ENGINE_RUN(BM_TranscribeSamples, 5);
MURVIK_ENGINE_RUN(BM_WhisperFull, 5);
MURVIK_ENGINE_RUN(BM_TranscribeSamples, 30);
MURVIK_ENGINE_RUN(BM_WhisperFull, 30);
BENCHMARK(BM_MemoryAfterDictations)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("model")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_StateCreateFree)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum);
BENCHMARK(BM_DownmixResample)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum);

} // namespace
} // namespace murvik

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
