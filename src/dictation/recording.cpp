#include "dictation/recording.hpp"

#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>

#include "util/forward_error.hpp"
#include "util/unicode.hpp"

namespace murvik {

// One start-to-stop of the microphone, with its own flag, samples and stream, so that
// nothing of one dictation can reach another.
struct Dictation {
    std::string language;
    std::string mode;
    SharedFlag capturing = std::make_shared<std::atomic<bool>>(true);
    SharedSamples samples;
    CaptureFormat format;
    bool started = false;    // the device is open and the capture runs
    CaptureStreamPtr stream; // taken out of the slot when its stop begins
    // A stop that came while the device was still opening; run once the start is over
    // with whether the capture started.
    std::function<void(bool started)> stop_after_start;
};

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

    std::shared_ptr<Dictation> dictation;
    bool counted = false; // among the book's stops_running
    std::vector<float> samples;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::optional<Settings> settings;

    void answer(std::expected<std::string, std::string> result) {
        if (answered) return;
        answered = true;
        done(std::move(result));
    }
    // This stop leaves the book. True when no other dictation is live or ending: only
    // then does the overlay go idle and hide, so an earlier stop never hides the overlay
    // of a dictation that still records or is being processed.
    bool last_to_end() {
        std::lock_guard lock(state.dictations.mutex);
        if (counted) {
            counted = false;
            --state.dictations.stops_running;
        }
        return !state.dictations.live && state.dictations.stops_running == 0;
    }
    void fail(std::string_view error) {
        if (last_to_end()) {
            hide_overlay(app);
            emit_rec_state(app, "idle");
        }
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
// Stops that wait for a model run again. Answers what is left to free, outside the locks.
ModelHandle hand_back_model(const std::shared_ptr<StopRun>& run, ModelHandle model) {
    ModelHandle unused;
    std::vector<std::function<void()>> waiters;
    {
        DictationBook& book = run->state.dictations;
        std::lock_guard lock(book.mutex);
        run->state.whisper_context.with([&](ModelHandle& slot) {
            if (!slot)
                slot = std::move(model);
            else
                unused = std::move(model);
        });
        if (book.models_out > 0) --book.models_out;
        waiters.swap(book.model_waiters);
    }
    for (auto& waiter : waiters) {
        try {
            run->services.post_task(waiter);
        } catch (...) {
            waiter();
        }
    }
    return unused;
}

void finish(const std::shared_ptr<StopRun>& run, std::expected<std::string, std::string> text) {
    if (!text) {
        run->fail(text.error());
        return;
    }
    std::string final_text = std::move(*text);
    const Settings& s = *run->settings;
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
    // The text is the user's: a history that cannot keep it must not cost the dictation. The
    // page hears of it before the answer, so it can say so beside the delivered text.
    if (auto kept = run->services.add_transcript_history(final_text, s.mode, s.language); !kept) {
        std::fprintf(stderr, "[murvik] History could not keep the transcript: %s\n",
                     kept.error().c_str());
        run->app.emit("history-error", kept.error());
    }
    run->app.emit("transcription-done", final_text);
    if (run->last_to_end()) {
        emit_rec_state(run->app, "idle");
        hide_overlay(run->app);
    }
    run->answer(std::move(final_text));
}

void after_settle_delay(const std::shared_ptr<StopRun>& run) {
    if (!run->settings) {
        run->settings = run->state.settings.get();
        // This dictation's own language and mode, whatever a later start set.
        run->settings->language = run->dictation->language;
        run->settings->mode = run->dictation->mode;
    }
    ModelHandle model;
    bool wait = false;
    {
        DictationBook& book = run->state.dictations;
        std::lock_guard lock(book.mutex);
        model = run->state.whisper_context.take();
        if (model) {
            ++book.models_out;
        } else if (book.models_out > 0) {
            // An earlier dictation transcribes with the model: wait until it comes back.
            book.model_waiters.push_back(
                [run] { guarded(run, [&] { after_settle_delay(run); }); });
            wait = true;
        }
    }
    if (wait) return;
    if (!model) {
        run->samples = {};
        run->fail(kNoModel);
        return;
    }

    // The model waits in a shared holder until the task takes it, so a failure to hand the
    // work over cannot lose it, and no stray copy outlives the dictation.
    auto held = std::make_shared<ModelHandle>(std::move(model));
    try {
        auto input = std::make_shared<TranscriptionInput>(
            TranscriptionInput{run->settings->language, run->settings->mode,
                               std::move(run->samples), nullptr, run->sample_rate, run->channels});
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
                        ModelHandle unused = hand_back_model(run, std::move(back));
                        unused.reset();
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
        if (*held) hand_back_model(run, std::move(*held)).reset();
        throw;
    }
}

// With the book's lock held: the dictation is no longer live (a new one may start), and
// its stream is its own to drain and release. Its capture still takes blocks until then.
void detach(AppState& state, const DictationServices& services, Dictation& d) {
    state.dictations.live.reset();
    ++state.dictations.stops_running;
    state.recording->store(false);
    d.stream = services.take_input_stream();
}

void begin_stop(const std::shared_ptr<StopRun>& run) {
    Dictation& d = *run->dictation;
    CaptureStreamPtr stream = std::move(d.stream);
    // The last words may still be with the sound server: they are read in while this
    // dictation's capture still takes blocks, and only then does it drop them.
    if (stream) stream->drain();
    d.capturing->store(false);
    // Returns once the capture thread has ended: no block arrives after this.
    stream.reset();
    run->samples = d.samples->take();
    run->sample_rate = d.format.sample_rate;
    run->channels = d.format.channels;
    emit_rec_state(run->app, "processing");
    run->services.post_after(kStopSettleDelay,
                             [run] { guarded(run, [&] { after_settle_delay(run); }); });
}

void post_or_run(const DictationServices& services, std::function<void()> fn) {
    try {
        services.post_task(fn);
    } catch (...) {
        fn();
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

void place_overlay(AppHandle& app, AppWindow& overlay) {
    if (auto monitor = app.primary_monitor()) overlay.set_position(overlay_position(*monitor));
}

void follow_monitor_changes(AppHandle& app) {
    app.on_monitors_changed([&app] {
        if (AppWindow* overlay = app.window(kOverlayLabel)) place_overlay(app, *overlay);
    });
}

namespace {

// The first half of a start, quick enough for the main thread: the checks, the live
// settings, and the dictation made live before its device opens.
std::expected<std::shared_ptr<Dictation>, std::string>
begin_start(AppState& state, const std::string& lang, const std::string& mode) {
    auto d = std::make_shared<Dictation>();
    {
        std::lock_guard lock(state.dictations.mutex);
        if (state.dictations.live) return std::unexpected(std::string(kAlreadyRecording));
        // Live before the device opens, so the capture's first block counts and a stop
        // that comes meanwhile knows which dictation it ends.
        state.dictations.live = d;
        state.recording->store(true);
    }
    state.settings.with([&](Settings& s) {
        s.language = lang;
        s.mode = mode;
    });
    d->language = lang;
    d->mode = mode;
    // The first dictation gets the room reserved at start-up, every later one starts empty.
    std::vector<float> room = state.samples->take();
    room.clear();
    d->samples = std::make_shared<Locked<std::vector<float>>>(std::move(room));
    return d;
}

// A start that did not get its capture running: nothing of it stays, and a stop that came
// meanwhile answers "Not recording".
void abandon_start(AppState& state, const DictationServices& services, Dictation& d) {
    d.capturing->store(false);
    std::function<void(bool)> pending;
    CaptureStreamPtr leftover;
    {
        std::lock_guard lock(state.dictations.mutex);
        if (state.dictations.live.get() == &d) {
            state.dictations.live.reset();
            state.recording->store(false);
        }
        pending = std::move(d.stop_after_start);
        leftover = services.take_input_stream();
    }
    leftover.reset();
    if (pending) post_or_run(services, [pending] { pending(false); });
}

// The second half: opens the device, shows the overlay. It may wait for the sound server.
std::expected<void, std::string> open_capture(AppState& state, AppHandle& app,
                                              const DictationServices& services,
                                              const std::shared_ptr<Dictation>& d) {
    auto format = services.start_capture(d->capturing, d->samples);
    if (!format) {
        abandon_start(state, services, *d);
        return forward_error(format);
    }
    d->format = *format;
    state.sample_rate.with([&](std::uint32_t& rate) { rate = format->sample_rate; });
    state.channels.with([&](std::uint16_t& channels) { channels = format->channels; });

    if (AppWindow* overlay = app.window(kOverlayLabel)) {
        place_overlay(app, *overlay);
        overlay->set_ignore_cursor_events(true);
        // Shown without taking the keyboard focus (the host maps it that way); the paste
        // must still reach the user's application.
        overlay->show();
    }
    emit_rec_state(app, "recording");

    std::function<void(bool)> pending;
    {
        std::lock_guard lock(state.dictations.mutex);
        d->started = true;
        if (d->stop_after_start) {
            pending = std::move(d->stop_after_start);
            detach(state, services, *d);
        }
    }
    if (pending) post_or_run(services, [pending] { pending(true); });
    return {};
}

} // namespace

std::expected<void, std::string> start_recording(AppState& state, AppHandle& app,
                                                 const DictationServices& services,
                                                 const std::string& lang, const std::string& mode) {
    auto d = begin_start(state, lang, mode);
    if (!d) return forward_error(d);
    return open_capture(state, app, services, *d);
}

void start_recording(AppState& state, AppHandle& app, DictationServices services,
                     const std::string& lang, const std::string& mode, StartDone done) {
    auto d = begin_start(state, lang, mode);
    if (!d) {
        done(forward_error(d));
        return;
    }
    auto shared = std::make_shared<const DictationServices>(std::move(services));
    auto open = [&state, &app, shared, d = std::move(*d), done = std::move(done)] {
        std::expected<void, std::string> started;
        try {
            started = open_capture(state, app, *shared, d);
        } catch (...) {
            started = std::unexpected("The microphone could not be opened: " +
                                      describe_current_exception());
            if (!d->started) abandon_start(state, *shared, *d);
        }
        done(std::move(started));
    };
    try {
        shared->post_task(open);
    } catch (...) {
        open(); // no worker to hand it to: open here rather than lose the start
    }
}

void stop_recording(AppState& state, AppHandle& app, DictationServices services, StopDone done) {
    auto run = std::make_shared<StopRun>(state, app, std::move(services), std::move(done));
    bool ready = false;
    {
        std::lock_guard lock(state.dictations.mutex);
        std::shared_ptr<Dictation> d = state.dictations.live;
        if (d && !d->stop_after_start) {
            run->dictation = d;
            if (d->started) {
                detach(state, run->services, *d);
                run->counted = true;
                ready = true;
            } else {
                // The device is still opening: this stop goes on once it is open.
                d->stop_after_start = [run](bool started) {
                    if (!started) {
                        run->answer(std::unexpected(std::string(kNotRecording)));
                        return;
                    }
                    run->counted = true; // detached by the start
                    guarded(run, [&] { begin_stop(run); });
                };
                return;
            }
        }
    }
    if (!ready) {
        run->answer(std::unexpected(std::string(kNotRecording)));
        return;
    }
    guarded(run, [&] { begin_stop(run); });
}

TranscriptionOutput transcription_task(const DictationServices& services,
                                       TranscriptionInput input) {
    std::optional<std::string> language;
    if (input.language != "auto") language = input.language;
    const std::optional<std::string> prompt = services.mode_initial_prompt(input.mode);
    auto text = services.transcribe_samples(input.model, input.samples, input.sample_rate,
                                            input.channels, language, prompt);
    if (!text) return {std::move(input.model), forward_error(std::move(text))};
    // A vocabulary that cannot be read (a damaged database) leaves the spoken text as it is
    // rather than losing it.
    auto replaced = services.apply_vocabulary(*text, input.mode);
    if (!replaced) {
        std::fprintf(stderr, "[murvik] Vocabulary not applied: %s\n", replaced.error().c_str());
        return {std::move(input.model), std::move(*text)};
    }
    return {std::move(input.model), std::move(*replaced)};
}

} // namespace murvik
