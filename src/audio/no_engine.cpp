// The engine's entry points in a build without whisper.cpp (-DMURVIK_WHISPER=OFF).

#include "audio/model_loading.hpp"
#include "audio/transcribe.hpp"
#include "audio/vulkan_gpu_look.hpp"
#include "audio/whisper_engine.hpp"

namespace murvik {
namespace {
// Both fallible entry points answer with this one text, so callers can report why dictation cannot
// run.
const std::string kNoEngine = "This build has no speech engine";
} // namespace

// Fails at once, without looking at the path or the GPU choice.
std::expected<ModelHandle, std::string> load_speech_model(const std::filesystem::path&, bool,
                                                          std::int32_t) {
    return std::unexpected(kNoEngine);
}

std::expected<std::string, std::string>
transcribe_samples(const ModelHandle&, std::span<const float>, std::uint32_t, std::uint16_t,
                   const std::optional<std::string>&, const std::optional<std::string>&) {
    return std::unexpected(kNoEngine);
}

// No devices are listed, and the Vulkan and environment hooks below do nothing, so startup paths
// that call them run unchanged in this build.
std::vector<GpuDevice> list_gpu_devices() { return {}; }

void build_engine_registry_without_vulkan() {}

void prepare_engine_environment() {}

void start_vulkan_gpu_look() {}

} // namespace murvik
