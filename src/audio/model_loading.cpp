/*
 * Loads a speech model through create_whisper_context; the test build first waits at an optional
 * gate file so that tests can observe a load in progress.
 */
#include "audio/model_loading.hpp"

#include "audio/whisper_engine.hpp"

#ifdef MURVIK_TEST_BUILD
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#endif

namespace murvik {

#ifdef MURVIK_TEST_BUILD
namespace {

void hold_at_test_gate() {
    // The variable is read once per process, on the first load; an unset or empty value turns the
    // gate off for the rest of the run.
    static const std::optional<std::filesystem::path> gate = []() -> std::optional<std::filesystem::path> {
        const char* value = std::getenv("MURVIK_TEST_MODEL_LOAD_GATE");
        if (value == nullptr || *value == '\0') return std::nullopt;
        return std::filesystem::path(value);
    }();
    if (!gate) return;
    std::error_code ec;
    if (!std::filesystem::exists(*gate, ec)) return;
    std::fputs("[murvik] test: model load held\n", stderr);
    std::fflush(stderr);
    // Checks every 20 ms until the file is gone; an error from exists counts as absent and ends
    // the wait.
    while (std::filesystem::exists(*gate, ec))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

} // namespace
#endif

std::expected<ModelHandle, std::string> load_speech_model(const std::filesystem::path& path,
                                                          bool gpu_enabled,
                                                          std::int32_t gpu_device) {
#ifdef MURVIK_TEST_BUILD
    hold_at_test_gate();
#endif
    return create_whisper_context(path, gpu_enabled, gpu_device);
}

} // namespace murvik
