/*
 * Runs one whisper.cpp decode of a recording on the engine's worker thread and turns its segments
 * into text. transcribe_samples hands transcribe_here to engine_worker().run. transcribe_here
 * downmixes to mono when there are two or more channels and resamples to 16 kHz unless the audio
 * is already at that rate. It then checks the length, language and prompt, creates a fresh whisper
 * state over the model's context for this one run, and decodes greedily. The segment texts are
 * joined through text_of_segments, and most failures are prefixed "Transcription failed: " by
 * failed().
 */
#include "audio/transcribe.hpp"

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <whisper.h>

#include "audio/resample.hpp"
#include "audio/whisper_engine.hpp"
#include "util/allocator.hpp"
#include "util/unicode.hpp"

namespace murvik {

namespace {

struct StateDeleter {
    // Frees the per-run state when the pointer leaves scope, on every return path after it is
    // created.
    void operator()(whisper_state* state) const noexcept { whisper_free_state(state); }
};
using StatePtr = std::unique_ptr<whisper_state, StateDeleter>;

std::unexpected<std::string> failed(std::string_view reason) {
    return std::unexpected("Transcription failed: " + std::string(reason));
}

// An absent value has no zero byte; only a present string with an embedded NUL counts.
bool has_zero_byte(const std::optional<std::string>& text) {
    return text && text->find('\0') != std::string::npos;
}

} // namespace

std::string whisper_failure_reason(int result) {
    switch (result) {
    case -1:
        return "Failed to calculate the spectrogram for some reason.";
    case 7:
        return "Failed to run the encoder.";
    case 8:
        return "Failed to run the decoder.";
    default:
        return "Generic whisper error. Varies depending on the function. Error code: " +
               std::to_string(result);
    }
}

std::string text_of_segments(std::span<const std::string_view> segments) {
    std::string bytes;
    for (auto segment : segments) {
        bytes.append(segment);
    }
    // Segments " Hello" and " world." become "Hello world." after the join and trim.
    return std::string(trim_white_space(lossy_utf8(bytes)));
}

namespace {

std::expected<std::string, std::string>
transcribe_here(const ModelHandle& model, std::span<const float> samples,
                std::uint32_t sample_rate, std::uint16_t channels,
                const std::optional<std::string>& language,
                const std::optional<std::string>& initial_prompt) {
    install_engine_logging();

    std::vector<float> speech;
    {
        // One channel, or a count of zero, is taken as already mono and copied as it is.
        std::vector<float> mono = channels >= 2
                                      ? downmix_to_mono(samples, channels)
                                      : std::vector<float>(samples.begin(), samples.end());
        if (sample_rate == 16000) {
            speech = std::move(mono);
        } else {
            // At 48000 Hz the ratio is 3, so 48000 samples become 16000.
            speech = resample_to_16k(mono, sample_rate);
        }
    }
    // Also reached when resampling yields nothing, for example at a rate of 0, or with fewer input
    // samples than the ratio (2 samples at 48000 Hz give a length of 0.67, truncated to 0).
    if (speech.empty()) {
        return std::unexpected(std::string("No audio data recorded"));
    }
    // The engine takes the sample count as an int, so longer buffers are refused before the cast
    // below.
    if (speech.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return failed("the recording is too long");
    }

    // The engine takes both as zero-terminated text and, for an unknown language, only
    // logs and decodes noise; refuse both cases with a clear reason instead.
    if (has_zero_byte(language) || has_zero_byte(initial_prompt)) {
        return failed("the language code and the prompt must not contain a zero byte");
    }
    // With no language, an empty one or "auto", the lookup is skipped; params.language still
    // receives whatever string was given.
    const bool detect = !language || language->empty() || *language == "auto";
    if (!detect && whisper_lang_id(language->c_str()) < 0) {
        return failed("unknown language code '" + *language + "'");
    }

    // A model of another type gives a null context, which ends in the state error below before the
    // context is used.
    auto* context = dynamic_cast<WhisperContext*>(model.get());
    StatePtr state(context != nullptr ? whisper_init_state(context->get()) : nullptr);
    if (!state) {
        return std::unexpected(
            std::string("Failed to create whisper state: Failed to create a new whisper context."));
    }

    // Greedy sampling with best_of 1 keeps one candidate per step, and the print flags keep the
    // engine from writing progress or text to the console.
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.strategy = WHISPER_SAMPLING_GREEDY;
    params.greedy.best_of = 1;
    params.language = language ? language->c_str() : nullptr;
    if (initial_prompt) {
        params.initial_prompt = initial_prompt->c_str();
    }
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;

    const int result = whisper_full_with_state(context->get(), state.get(), params, speech.data(),
                                               static_cast<int>(speech.size()));
    if (result != 0) {
        return failed(whisper_failure_reason(result));
    }

    // A negative count reserves nothing and the loop runs zero times, which gives empty text.
    const int count = whisper_full_n_segments_from_state(state.get());
    std::vector<std::string_view> segments;
    segments.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        // These views point into the state's text, so they are consumed by text_of_segments before
        // the state is freed on return.
        const char* text = whisper_full_get_segment_text_from_state(state.get(), i);
        if (text == nullptr) {
            return std::unexpected(std::string("Failed to read segment text: NullPointer"));
        }
        segments.emplace_back(text);
    }
    return text_of_segments(segments);
}

} // namespace

std::expected<std::string, std::string>
transcribe_samples(const ModelHandle& model, std::span<const float> samples,
                   std::uint32_t sample_rate, std::uint16_t channels,
                   const std::optional<std::string>& language,
                   const std::optional<std::string>& initial_prompt) {
    // On the engine's own thread, so that its buffers stay warm between close dictations
    // and are given back when they stop (see WarmWorker).
    return engine_worker().run([&] {
        return transcribe_here(model, samples, sample_rate, channels, language, initial_prompt);
    });
}

} // namespace murvik
