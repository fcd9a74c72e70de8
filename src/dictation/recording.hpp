#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/capture.hpp"
#include "dictation/app_state.hpp"
#include "platform/app_handle.hpp"

namespace murvik {

// Everything a dictation needs from other units, as plain functions so that every way
// out can be driven in tests. real_dictation_services() wires the program's own.
struct DictationServices {
    std::function<std::expected<CaptureFormat, std::string>(const SharedFlag&,
                                                            const SharedSamples&)>
        start_capture;
    std::function<CaptureStreamPtr()> take_input_stream;
    std::function<std::expected<std::string, std::string>(
        const ModelHandle&, std::span<const float>, std::uint32_t, std::uint16_t,
        const std::optional<std::string>& language, const std::optional<std::string>& prompt)>
        transcribe_samples;
    std::function<std::optional<std::string>(std::string_view mode)> mode_initial_prompt;
    std::function<std::string(std::string_view mode)> mode_polish_prompt;
    std::function<std::expected<std::string, std::string>(std::string_view text,
                                                          std::string_view mode)>
        apply_vocabulary;
    std::function<std::expected<std::string, std::string>(
        const std::string& provider, const std::string& api_key, const std::string& model,
        const std::string& system_prompt, const std::string& text)>
        polish;
    // A failure does not fail the dictation: the text is still delivered.
    std::function<std::expected<void, std::string>(std::string_view text, std::string_view mode,
                                                   std::string_view language)>
        add_transcript_history;
    // Task runtime: a timer handing work to a task worker, the blocking pool, a task worker.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> post_after;
    std::function<void(std::function<void()>)> post_blocking;
    std::function<void(std::function<void()>)> post_task;
};

inline constexpr std::string_view kOverlayLabel = "overlay";
inline constexpr double kOverlayWidth = 220;
inline constexpr double kOverlayHeight = 64;
inline constexpr double kOverlayBottomGap = 90;
inline constexpr std::chrono::milliseconds kStopSettleDelay{120};

// Nearest whole number, halves away from zero, saturated to 32 bits; NaN gives 0.
std::int32_t round_to_i32(double value);
// Where the overlay goes on the primary monitor, in physical pixels.
PhysicalPosition overlay_position(const MonitorInfo& monitor);

void emit_rec_state(AppHandle& app, std::string_view state);
void hide_overlay(AppHandle& app);
// Moves the overlay to its place on the primary monitor; left where it is without one.
void place_overlay(AppHandle& app, AppWindow& overlay);
// From now on the overlay is placed again whenever the monitors change, so a screen that
// shrinks under a showing overlay does not leave it outside.
void follow_monitor_changes(AppHandle& app);

// The whole start on the calling thread, the device's opening included.
std::expected<void, std::string> start_recording(AppState& state, AppHandle& app,
                                                 const DictationServices& services,
                                                 const std::string& lang, const std::string& mode);

using StartDone = std::function<void(std::expected<void, std::string>)>;

// The command, from the main thread: the checks and the live settings there and then, the
// device's opening on a task worker, so the main loop never waits for the sound server.
// Answers through `done` once the capture runs and the overlay shows ("Already recording"
// at once). A stop that comes meanwhile ends this dictation once it has started.
void start_recording(AppState& state, AppHandle& app, DictationServices services,
                     const std::string& lang, const std::string& mode, StartDone done);

using StopDone = std::function<void(std::expected<std::string, std::string>)>;

// Task command: answers through `done` exactly once, from a task worker (or at once when
// nothing is recording). Never blocks a worker through the settle delay.
void stop_recording(AppState& state, AppHandle& app, DictationServices services, StopDone done);

struct TranscriptionInput {
    std::string language;
    std::string mode;
    std::vector<float> samples;
    ModelHandle model;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
};

struct TranscriptionOutput {
    ModelHandle model;
    std::expected<std::string, std::string> text;
};

// Runs on the blocking pool: transcription with the mode's prompt, then the vocabulary.
TranscriptionOutput transcription_task(const DictationServices& services, TranscriptionInput input);

} // namespace murvik
