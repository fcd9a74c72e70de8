#include "dictation/app_state.hpp"

#include <pthread.h>
#include <system_error>

namespace murvik {
namespace {

std::shared_ptr<Locked<std::vector<float>>> reserved_samples() {
    std::vector<float> samples;
    // Room for the first dictation (40 s of one channel at 48 kHz) before anyone speaks.
    samples.reserve(kInitialSampleCapacity);
    return std::make_shared<Locked<std::vector<float>>>(std::move(samples));
}

} // namespace

AppState::AppState(Settings initial)
    : recording(std::make_shared<std::atomic<bool>>(false)), samples(reserved_samples()),
      settings(std::move(initial)) {}

ModelLane::~ModelLane() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ModelLane::queue(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] {
                    pthread_setname_np(pthread_self(), "murvik-model");
                    work();
                });
            } catch (const std::system_error&) {
                // No thread to be had: the caller runs the queue itself.
            }
        }
        if (thread_.joinable()) {
            ready_.notify_one();
            return;
        }
    }
    work_here();
}

void ModelLane::after(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        if (!busy_ && jobs_.empty()) {
            busy_ = true;
        } else {
            jobs_.push_back(std::move(fn));
            ready_.notify_one();
            return;
        }
    }
    run_guarded(fn);
    bool more = false;
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
        more = !jobs_.empty();
    }
    if (more) ready_.notify_one();
}

void ModelLane::run_guarded(const std::function<void()>& job) {
    try {
        job();
    } catch (...) {
        // A job answers its own failures; nothing may end the lane.
    }
}

void ModelLane::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ready_.wait(lock, [this] { return stopping_ || (!busy_ && !jobs_.empty()); });
        if (jobs_.empty()) return; // stopping, all done
        run_next(lock);
    }
}

void ModelLane::work_here() {
    std::unique_lock lock(mutex_);
    while (!busy_ && !jobs_.empty()) run_next(lock);
}

void ModelLane::run_next(std::unique_lock<std::mutex>& lock) {
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    run_guarded(job);
    job = nullptr; // what the job held goes before the lane takes its next one
    lock.lock();
    busy_ = false;
}

bool is_transcription_ready(AppState& state) {
    return state.whisper_context.with([](const ModelHandle& model) { return model != nullptr; });
}

} // namespace murvik
