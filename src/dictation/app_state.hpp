#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "audio/speech_model.hpp"
#include "settings/settings.hpp"

namespace murvik {

// A value behind its own lock. Every access takes the lock for one step only.
template <typename T> class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // The replaced value is released after the lock, so a model's free never blocks readers.
    void set(T value) {
        std::unique_lock lock(mutex_);
        [[maybe_unused]] T old = std::exchange(value_, std::move(value));
        lock.unlock();
    }
    T take() {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, T{});
    }
    // Runs fn(value&) under the lock; fn must not take another lock of the state.
    template <typename F> decltype(auto) with(F&& fn) {
        std::lock_guard lock(mutex_);
        return fn(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

inline constexpr std::size_t kInitialSampleCapacity = 1'920'000;

struct Dictation;

// The configured model's load at start-up, which runs beside the event loop so that the
// main window shows first. Whoever asks about the model or loads one waits for it, so the
// answers are those of a finished load and the model is never loaded twice.
class StartupModelLoad {
public:
    void begin();
    void finish();
    // Returns at once when no start-up load is under way.
    void wait();

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool running_ = false;
};

// Which dictation is live and which stops wait for the model. One lock, so that a stop
// ends exactly the dictation that was started, and a stop that finds the model out with
// an earlier dictation's transcription waits for it instead of failing.
struct DictationBook {
    std::mutex mutex;
    // The dictation started last and not stopped yet (its device opening, or recording).
    std::shared_ptr<Dictation> live;
    // Stops between the capture's end and their answer.
    unsigned stops_running = 0;
    // Models taken out of the slot by dictations that are transcribing.
    unsigned models_out = 0;
    // Stops to run again once a model comes back.
    std::vector<std::function<void()>> model_waiters;
};

// The process-wide dictation state. Built once at start-up, never torn down.
struct AppState {
    explicit AppState(Settings initial);

    // Up while a dictation is live (see DictationBook), changed under the book's lock.
    std::shared_ptr<std::atomic<bool>> recording;
    // The room reserved at start-up; the first dictation records into it, every later one
    // into an array of its own.
    std::shared_ptr<Locked<std::vector<float>>> samples;
    Locked<std::uint32_t> sample_rate{48000};
    Locked<std::uint16_t> channels{1};
    Locked<ModelHandle> whisper_context;
    Locked<Settings> settings;
    DictationBook dictations;
    StartupModelLoad startup_load;
};

// True exactly when a model is in the slot, once the start-up load (if any) has ended.
bool is_transcription_ready(AppState& state);

} // namespace murvik
