#include "dictation/recording.hpp"

#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>

#include "util/unicode.hpp"

namespace murvik {
namespace {

constexpr std::string_view kAlreadyRecording = "Already recording";
constexpr std::string_view kNotRecording = "Not recording";
constexpr std::string_view kNoModel =
    "No Whisper model loaded. Download a model from setup or wait for startup to finish.";

// One stop in flight, shared by its continuations on the timer, the blocking pool and the
// task workers.
struct StopRun {
    AppState& state;
    AppHandle& app;
    DictationServices services;
    StopDone done;
    bool answered = false;

    std::vector<float> samples;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    Settings settings;

    void answer(std::expected<std::string, std::string> result) {
        if (answered) return;
        answered = true;
        done(std::move(result));
    }
    void fail(std::string_view error) {
        hide_overlay(app);
        emit_rec_state(app, "idle");
        answer(std::unexpected(std::string(error)));
    }
};

std::string describe_current_exception() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

// Exceptions stay inside the continuation: the dictation ends with an error instead.
template <typename Fn> void guarded(const std::shared_ptr<StopRun>& run, Fn&& fn) {
    try {
        fn();
    } catch (...) {
        std::string what = describe_current_exception();
        try {
            run->fail("Task join error: dictation failed: " + what);
        } catch (...) {
        }
    }
}

// The dictation's model goes back only into an empty slot: a model loaded meanwhile stays.
void hand_back_model(AppState& state, ModelHandle model) {
    ModelHandle unused;
    state.whisper_context.with([&](ModelHandle& slot) {
        if (!slot)
            slot = std::move(model);
        else
            unused = std::move(model);
    });
    // `unused` is freed here, outside the lock.
}

void finish(const std::shared_ptr<StopRun>& run, std::expected<std::string, std::string> text) {
    if (!text) {
        run->fail(text.error());
        return;
    }
    std::string final_text = std::move(*text);
    const Settings& s = run->settings;
    if (s.ai_polish_enabled && !trim_white_space(s.ai_api_key).empty()) {
        const std::string prompt = run->services.mode_polish_prompt(s.mode);
        auto polished =
            run->services.polish(s.ai_provider, s.ai_api_key, s.ai_model, prompt, final_text);
        if (!polished) {
            std::fprintf(stderr, "[murvik] AI polish failed, using raw text: %s\n",
                         polished.error().c_str());
        } else if (!polished->empty()) {
            final_text = std::move(*polished);
        }
    }
    run->services.add_transcript_history(final_text, s.mode, s.language);
    run->app.emit("transcription-done", final_text);
    emit_rec_state(run->app, "idle");
    hide_overlay(run->app);
    run->answer(std::move(final_text));
}

void after_settle_delay(const std::shared_ptr<StopRun>& run) {
    run->settings = run->state.settings.get();
    ModelHandle model;
    bool empty = false;
    run->state.whisper_context.with([&](ModelHandle& slot) {
        model = std::move(slot);
        slot.reset();
        if (!model) {
            empty = true;
            hide_overlay(run->app);
            emit_rec_state(run->app, "idle");
        }
    });
    if (empty) {
        run->samples = {};
        run->answer(std::unexpected(std::string(kNoModel)));
        return;
    }

    // The model waits in a shared holder until the task takes it, so a failure to hand the
    // work over cannot lose it, and no stray copy outlives the dictation.
    auto held = std::make_shared<ModelHandle>(std::move(model));
    try {
        auto input = std::make_shared<TranscriptionInput>(
            TranscriptionInput{run->settings.language, run->settings.mode, std::move(run->samples),
                               nullptr, run->sample_rate, run->channels});
        run->services.post_blocking([run, held, input] {
            ModelHandle model = std::move(*held);
            input->model = model;
            // The model is handed back whatever happens inside the task.
            std::optional<TranscriptionOutput> out;
            std::string failure;
            try {
                out = transcription_task(run->services, std::move(*input));
            } catch (...) {
                failure = describe_current_exception();
            }
            ModelHandle back = out && out->model ? std::move(out->model) : std::move(model);
            model.reset();
            std::expected<std::string, std::string> text =
                out ? std::move(out->text)
                    : std::unexpected("Task join error: transcription task failed: " + failure);
            out.reset();
            // Shared, so that the model is moved out when the rest runs, whichever copy
            // of the pointer goes last.
            auto rest = std::make_shared<std::function<void()>>(
                [run, back = std::move(back), text = std::move(text)]() mutable {
                    guarded(run, [&] {
                        hand_back_model(run->state, std::move(back));
                        finish(run, std::move(text));
                    });
                });
            try {
                run->services.post_task([rest] { (*rest)(); });
            } catch (...) {
                (*rest)(); // no worker to hand it to: finish here rather than lose it
            }
        });
    } catch (...) {
        if (*held) hand_back_model(run->state, std::move(*held));
        throw;
    }
}

} // namespace

std::int32_t round_to_i32(double value) {
    if (std::isnan(value)) return 0;
    const double r = std::round(value); // halves away from zero
    if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

PhysicalPosition overlay_position(const MonitorInfo& monitor) {
    const double w = monitor.width, h = monitor.height, s = monitor.scale;
    const double x = (w + s * -kOverlayWidth) * 0.5;
    const double y = (h + s * -kOverlayHeight) + s * -kOverlayBottomGap;
    return {round_to_i32(x), round_to_i32(y)};
}

void emit_rec_state(AppHandle& app, std::string_view state) {
    app.emit("rec-state", state);
}

void hide_overlay(AppHandle& app) {
    if (AppWindow* overlay = app.window(kOverlayLabel)) overlay->hide();
}

std::expected<void, std::string> start_recording(AppState& state, AppHandle& app,
                                                 const DictationServices& services,
                                                 const std::string& lang, const std::string& mode) {
    if (state.recording->load()) return std::unexpected(std::string(kAlreadyRecording));
    state.settings.with([&](Settings& s) {
        s.language = lang;
        s.mode = mode;
    });
    state.samples->with([](std::vector<float>& v) { v.clear(); });
    // Up before the device opens, so the capture's first block counts.
    state.recording->exchange(true);

    auto format = services.start_capture(state.recording, state.samples);
    if (!format) {
        state.recording->exchange(false);
        state.samples->with([](std::vector<float>& v) { v.clear(); });
        CaptureStreamPtr leftover = services.take_input_stream();
        leftover.reset();
        return std::unexpected(format.error());
    }
    state.sample_rate.with([&](std::uint32_t& rate) { rate = format->sample_rate; });
    state.channels.with([&](std::uint16_t& channels) { channels = format->channels; });

    if (AppWindow* overlay = app.window(kOverlayLabel)) {
        if (auto monitor = app.primary_monitor()) overlay->set_position(overlay_position(*monitor));
        overlay->set_ignore_cursor_events(true);
        // Shown without taking the keyboard focus (the host maps it that way); the paste
        // must still reach the user's application.
        overlay->show();
    }
    emit_rec_state(app, "recording");
    return {};
}

void stop_recording(AppState& state, AppHandle& app, DictationServices services, StopDone done) {
    if (!state.recording->exchange(false)) {
        done(std::unexpected(std::string(kNotRecording)));
        return;
    }
    auto run = std::make_shared<StopRun>(state, app, std::move(services), std::move(done));
    guarded(run, [&] {
        // Returns once the capture thread has ended: no block arrives after this.
        CaptureStreamPtr stream = run->services.take_input_stream();
        stream.reset();
        // Taken at once, so a start during the settle delay cannot wipe this dictation's audio.
        run->samples = state.samples->take();
        run->sample_rate = state.sample_rate.get();
        run->channels = state.channels.get();
        emit_rec_state(app, "processing");
        run->services.post_after(kStopSettleDelay,
                                 [run] { guarded(run, [&] { after_settle_delay(run); }); });
    });
}

TranscriptionOutput transcription_task(const DictationServices& services,
                                       TranscriptionInput input) {
    std::optional<std::string> language;
    if (input.language != "auto") language = input.language;
    const std::optional<std::string> prompt = services.mode_initial_prompt(input.mode);
    auto text = services.transcribe_samples(input.model, input.samples, input.sample_rate,
                                            input.channels, language, prompt);
    if (!text) return {std::move(input.model), std::unexpected(std::move(text.error()))};
    return {std::move(input.model), services.apply_vocabulary(*text, input.mode)};
}

} // namespace murvik
