#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "audio/speech_model.hpp"
#include "settings/settings.hpp"
#include "util/locked.hpp"

namespace murvik {

inline constexpr std::size_t kInitialSampleCapacity = 1'920'000;

struct Dictation;

// Model loads, and the answers that depend on them, one after another in the order they
// were asked for, on a thread of their own. Nothing waits for a load on the main thread,
// two loads never run at once, and an answer asked for while a load runs is that of the
// finished load.
class ModelLane {
public:
    ModelLane() = default;
    ~ModelLane(); // runs what is queued, then joins
    ModelLane(const ModelLane&) = delete;
    ModelLane& operator=(const ModelLane&) = delete;

    // Runs `job` on the lane's thread once everything queued before it has ended.
    void queue(std::function<void()> job);
    // Runs `fn` once everything queued before it has ended: at once on the caller's
    // thread when the lane is idle, else on the lane's thread.
    void after(std::function<void()> fn);

private:
    void work();
    void work_here();
    // With the lock held and a job queued: runs that job without the lock.
    void run_next(std::unique_lock<std::mutex>& lock);
    static void run_guarded(const std::function<void()>& job);

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// Which dictation is live and which stops wait for the model. One lock, so that a stop
// ends exactly the dictation that was started, and a stop that finds the model out with
// an earlier dictation's transcription waits for it instead of failing.
struct DictationBook {
    // Lock order: this lock, then at most one of the model slot's (AppState::whisper_context)
    // and the capture stream slot's. The capture's own locks (the sound server's loop, a
    // dictation's samples) come after the stream slot's, which is held while a replaced
    // stream is released. Nothing takes a lock earlier in this order while holding a later one.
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
    ModelLane model_lane;
};

// True exactly when a model is in the slot at this moment.
bool is_transcription_ready(AppState& state);

} // namespace murvik
