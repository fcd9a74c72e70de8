#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/speech_model.hpp"

struct whisper_context;

namespace murvik {

// One loaded whisper.cpp context. Shared through ModelHandle; freed with its last holder.
class WhisperContext final : public SpeechModel {
  public:
    explicit WhisperContext(whisper_context* ctx) noexcept : ctx_(ctx) {}
    ~WhisperContext() override;
    WhisperContext(const WhisperContext&) = delete;
    WhisperContext& operator=(const WhisperContext&) = delete;

    whisper_context* get() const noexcept { return ctx_; }

  private:
    whisper_context* ctx_;
};

// A device of the Vulkan back end, as the back end describes it.
struct VulkanDevice {
    std::int32_t index = 0;
    std::string name;
    std::uint64_t free_bytes = 0;
    std::uint64_t total_bytes = 0;
};

// An entry of the GPU list offered in the settings.
struct GpuDevice {
    std::int32_t id = 0;
    std::string name;
    std::uint64_t vram_mb = 0;

    bool operator==(const GpuDevice&) const = default;
};

// The Vulkan back end's devices in index order. Empty (never an abort) when the loader
// finds no driver or the back end cannot start.
std::vector<VulkanDevice> list_vulkan_devices();

// The devices as GpuDevice records; writes nothing and registers nothing.
std::vector<GpuDevice> list_gpu_devices();

// Loads a model file with the user's GPU choice; blocks until the model is loaded.
std::expected<ModelHandle, std::string> create_whisper_context(const std::filesystem::path& path,
                                                               bool gpu_enabled,
                                                               std::int32_t gpu_device);

// ggml builds its registry of back ends when it is first used, and opens the Vulkan drivers
// for it whether or not the load uses the GPU. Built here without them, while the program has
// only its main thread (it reads the environment); a load that uses the GPU adds Vulkan then.
void build_engine_registry_without_vulkan();

// The engine's CPU back end sets a variable of the environment the first time it starts; this
// sets it first, from the program's main thread before any other thread runs. Set by the first
// load on its own thread, it could free the array that another thread was reading.
void prepare_engine_environment();

// Sends whisper's and ggml's own log output through our logger (warnings and errors to
// stderr, the rest dropped). Idempotent; every engine entry point calls it first.
void install_engine_logging();

} // namespace murvik
