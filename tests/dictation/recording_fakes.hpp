/*
 * Test doubles for a dictation. FakeApp writes every request, including those made on its overlay
 * window, as one text line to a log guarded by a mutex, so pool threads and the test can share it.
 * Harness owns an AppState and, on each call, builds a fresh DictationServices. Those lambdas
 * capture this, record their arguments under the Harness mutex, and answer from scripted fields
 * the test can replace before start or stop. Pool work captures the Harness, so it must outlive
 * every task a start or stop posts.
 */
#pragma once

// Test doubles for a dictation: an application handle that logs every request, and
// scripted capture, transcription, vocabulary, polish and history.
#include "dictation/recording.hpp"

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "util/task_pool.hpp"
#include "../support/manual_timers.hpp"

namespace murvik::testing_support {

// Every call only logs the label and the action through log_. The window keeps no other state.
class FakeWindow final : public AppWindow {
  public:
    FakeWindow(std::string label, std::function<void(std::string)> log)
        : label_(std::move(label)), log_(std::move(log)) {}
    void show() override { log_(label_ + " show"); }
    void hide() override { log_(label_ + " hide"); }
    void unminimize() override { log_(label_ + " unminimize"); }
    void set_focus() override { log_(label_ + " focus"); }
    void set_position(PhysicalPosition p) override {
        log_(label_ + " position " + std::to_string(p.x) + "," + std::to_string(p.y));
    }
    void set_ignore_cursor_events(bool ignore) override {
        log_(label_ + " ignore-cursor " + (ignore ? "on" : "off"));
    }

  private:
    std::string label_;
    std::function<void(std::string)> log_;
};

// has_overlay and monitor are public so a test can take the overlay away or change the monitor
// before the code under test asks for them.
class FakeApp final : public AppHandle {
  public:
    bool has_overlay = true;
    std::optional<MonitorInfo> monitor = MonitorInfo{1920, 1080, 1.0};

    // One line per event, such as `state {"a":1}` for emit("state", {{"a",1}}).
    void emit(std::string_view event, const nlohmann::json& payload) override {
        add(std::string(event) + " " + payload.dump());
    }
    // Only "overlay" resolves, and only while has_overlay is set. Every other label gives nullptr.
    AppWindow* window(std::string_view label) override {
        if (label == "overlay" && has_overlay) return &overlay_;
        return nullptr;
    }
    std::optional<MonitorInfo> primary_monitor() override { return monitor; }
    // Runs fn at once on the calling thread, which may be a pool thread, instead of posting it to
    // a main loop.
    void run_on_main(std::function<void()> fn) override { fn(); }
    // No clock runs here. The delayed work goes to timers for the test to drive.
    void run_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
        timers.add(delay, std::move(fn));
    }
    void exit(int) override {}
    void on_monitors_changed(std::function<void()> fn) override {
        monitor_watchers.push_back(std::move(fn));
    }
    // What the host would do after the monitors changed.
    void change_monitor(std::optional<MonitorInfo> now) {
        // The new value is stored before the watchers run, so a watcher that calls primary_monitor
        // sees it.
        monitor = now;
        for (auto& watcher : monitor_watchers)
            watcher();
    }

    ManualTimers timers;
    std::vector<std::function<void()>> monitor_watchers;

    // Returns a copy taken under the lock, so a test can inspect it while pool threads keep
    // adding.
    std::vector<std::string> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        log_.clear();
    }
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        log_.push_back(std::move(line));
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> log_;
    // Declared after mutex_ and log_. Its logger goes through add, so window calls and emits land
    // in one ordered, locked log.
    FakeWindow overlay_{"overlay", [this](std::string s) { add(std::move(s)); }};
};

// alive_ counts live streams. on_release runs before the decrement, so a release hook still sees
// this stream counted.
struct FakeStream final : CaptureStream {
    explicit FakeStream(int& alive, std::function<void()> on_release = {},
                        std::function<void()> on_drain = {})
        : alive_(alive), on_release_(std::move(on_release)), on_drain_(std::move(on_drain)) {
        ++alive_;
    }
    ~FakeStream() override {
        if (on_release_) on_release_();
        --alive_;
    }
    void drain() override {
        // The drain callback is taken out when used, so only the first drain delivers anything.
        if (on_drain_) std::exchange(on_drain_, nullptr)();
    }
    int& alive_;
    std::function<void()> on_release_;
    std::function<void()> on_drain_;
};

struct TranscribeCall {
    std::vector<float> samples;
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    std::optional<std::string> language;
    std::optional<std::string> prompt;
    // Whether is_transcription_ready(state) held at the moment transcription was called.
    bool ready_during = true;
};

struct PolishCall {
    std::string provider, key, model, prompt, text;
};

struct HistoryRow {
    std::string text, mode, language;
    bool operator==(const HistoryRow&) const = default;
};

struct SpeechModelStub final : SpeechModel {};

// One AppState with scripted neighbours; everything runs on the real task pools unless
// a test holds the settle timer itself.
struct Harness {
    AppState state{default_settings()};
    FakeApp app;

    std::vector<float> captured = {0.5f, -0.5f, 0.25f, -0.25f};
    CaptureFormat format{44100, 2};
    std::optional<std::string> capture_error;
    int streams_alive = 0;
    CaptureStreamPtr slot;
    std::vector<float> seen_at_start;
    std::size_t capacity_at_start = 0;
    // Run while the device opens, while a stream is drained and while it is released.
    std::function<void()> during_open;
    std::function<void()> during_drain;
    std::function<void()> during_release;
    // What the sound server still holds at the stop: the drain delivers it like any block,
    // to whichever flag and array the stream was started with.
    std::vector<float> held_back;

    std::function<std::expected<std::string, std::string>()> transcribe = [] {
        return std::expected<std::string, std::string>("hello world");
    };
    std::function<std::expected<std::string, std::string>(std::string_view, std::string_view)>
        vocabulary = [](std::string_view t, std::string_view) {
            return std::expected<std::string, std::string>(std::string(t) + " [vocab]");
        };
    std::function<std::expected<std::string, std::string>()> polish_answer = [] {
        return std::expected<std::string, std::string>("Polished.");
    };

    std::mutex mutex;
    std::vector<TranscribeCall> transcribe_calls;
    std::vector<PolishCall> polish_calls;
    std::vector<HistoryRow> history;
    std::expected<void, std::string> history_result;
    std::vector<std::chrono::milliseconds> delays;
    // When set, the settle timer's work is parked here instead of going to the pool.
    bool hold_timer = false;
    std::function<void()> held_timer;

    DictationServices services() {
        DictationServices s;
        s.start_capture =
            [this](const SharedFlag& flag,
                   const SharedSamples& samples) -> std::expected<CaptureFormat, std::string> {
            // The samples array is recorded before anything is added, so a test can check what
            // start_capture was handed.
            seen_at_start = samples->get();
            capacity_at_start = samples->with([](auto& v) { return v.capacity(); });
            if (during_open) std::exchange(during_open, nullptr)();
            // The open hook has already run, even when the open then fails. On failure no stream
            // is made and slot is left as it was.
            if (capture_error) return std::unexpected(*capture_error);
            // Samples are appended only while the flag is set. A cleared flag makes the start
            // deliver nothing.
            if (flag->load())
                samples->with(
                    [&](auto& v) { v.insert(v.end(), captured.begin(), captured.end()); });
            // held_back is copied now, so later changes reach only later streams. The hook runs
            // before the flag check, so a hook that clears the flag keeps the held samples out.
            auto drain = [flag, samples, held = held_back,
                          hook = std::exchange(during_drain, nullptr)] {
                if (hook) hook();
                if (flag->load())
                    samples->with([&](auto& v) { v.insert(v.end(), held.begin(), held.end()); });
            };
            // Replacing an unclaimed stream destroys it here, which runs its release hook and
            // lowers streams_alive.
            slot = std::make_unique<FakeStream>(streams_alive, std::exchange(during_release, nullptr),
                                                std::move(drain));
            return format;
        };
        // Moving out leaves slot null, so a second call without a new start gets an empty pointer.
        s.take_input_stream = [this] { return std::move(slot); };
        s.transcribe_samples = [this](const ModelHandle& model, std::span<const float> samples,
                                      std::uint32_t rate, std::uint16_t channels,
                                      const std::optional<std::string>& language,
                                      const std::optional<std::string>& prompt) {
            {
                std::lock_guard lock(mutex);
                // Transcription runs on a pool thread, hence the lock around the record.
                transcribe_calls.push_back({{samples.begin(), samples.end()},
                                            rate,
                                            channels,
                                            language,
                                            prompt,
                                            is_transcription_ready(state)});
            }
            EXPECT_TRUE(model);
            return transcribe();
        };
        // "dictate" has no prompt. Any other mode, for example "email", gives "prompt for email".
        s.mode_initial_prompt = [](std::string_view mode) -> std::optional<std::string> {
            if (mode == "dictate") return std::nullopt;
            return "prompt for " + std::string(mode);
        };
        s.mode_polish_prompt = [](std::string_view mode) {
            return "polish as " + std::string(mode);
        };
        s.apply_vocabulary = [this](std::string_view t, std::string_view m) {
            return vocabulary(t, m);
        };
        s.polish = [this](const std::string& provider, const std::string& key,
                          const std::string& model, const std::string& prompt,
                          const std::string& text) {
            {
                std::lock_guard lock(mutex);
                polish_calls.push_back({provider, key, model, prompt, text});
            }
            return polish_answer();
        };
        s.add_transcript_history = [this](std::string_view t, std::string_view m,
                                          std::string_view l) {
            std::lock_guard lock(mutex);
            history.push_back({std::string(t), std::string(m), std::string(l)});
            // history_result is default-constructed to success until a test sets an error.
            return history_result;
        };
        s.post_after = [this](std::chrono::milliseconds delay, std::function<void()> fn) {
            {
                std::lock_guard lock(mutex);
                delays.push_back(delay);
            }
            // The delay is recorded either way. A held callback is parked, not run, and a second
            // held post overwrites the first.
            if (hold_timer)
                held_timer = std::move(fn);
            else
                task_pool().post_after(delay, std::move(fn));
        };
        s.post_blocking = [](std::function<void()> fn) { blocking_pool().post(std::move(fn)); };
        s.post_task = [](std::function<void()> fn) { task_pool().post(std::move(fn)); };
        return s;
    }

    // Every start gets freshly built services, so fields changed since the last call take effect.
    std::expected<void, std::string> start(std::string lang = "en", std::string mode = "dictate") {
        return start_recording(state, app, services(), lang, mode);
    }

    // Starts a stop and gives a future for its answer.
    std::future<std::expected<std::string, std::string>> stop_async() {
        // The promise lives in a shared_ptr so the callback keeps it alive after stop_async
        // returns.
        auto promise = std::make_shared<std::promise<std::expected<std::string, std::string>>>();
        auto future = promise->get_future();
        stop_recording(state, app, services(),
                       [promise](std::expected<std::string, std::string> r) {
                           promise->set_value(std::move(r));
                       });
        return future;
    }

    std::expected<std::string, std::string> stop() {
        auto future = stop_async();
        // A stop that never calls back turns into an error after twenty seconds instead of hanging
        // the test.
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            return std::unexpected(std::string("stop did not answer"));
        return future.get();
    }

    // Installs an empty SpeechModelStub as the whisper context, so a loaded model is present
    // without real weights.
    void load_model() { state.whisper_context.set(std::make_shared<SpeechModelStub>()); }
};

} // namespace murvik::testing_support
