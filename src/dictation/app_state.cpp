#include "dictation/app_state.hpp"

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

void StartupModelLoad::begin() {
    std::lock_guard lock(mutex_);
    running_ = true;
}

void StartupModelLoad::finish() {
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    done_.notify_all();
}

void StartupModelLoad::wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return !running_; });
}

bool is_transcription_ready(AppState& state) {
    state.startup_load.wait();
    return state.whisper_context.with([](const ModelHandle& model) { return model != nullptr; });
}

} // namespace murvik
