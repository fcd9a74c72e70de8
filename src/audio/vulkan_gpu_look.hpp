#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace murvik {

// Whether the machine has a Vulkan GPU at all, asked of a process of its own, the helper
// murvik-vulkan-probe. The Vulkan loader opens every installed driver (Mesa's pull in LLVM),
// and each of their symbols is looked up through every library loaded before them: in this
// program, WebKit's and the rest, that costs about 100 ms where the helper takes 30. A
// machine without a GPU so loads its model without opening the drivers here at all.
class VulkanGpuLook {
  public:
    // Starts `helper`; nullptr when it cannot be started.
    static std::unique_ptr<VulkanGpuLook> start(const std::filesystem::path& helper);
    ~VulkanGpuLook(); // ends the helper when it is still running
    VulkanGpuLook(const VulkanGpuLook&) = delete;
    VulkanGpuLook& operator=(const VulkanGpuLook&) = delete;

    // True when the helper found no Vulkan device but CPU ones (which the engine never uses),
    // or no driver at all; false when it found another, failed, or gave no answer within
    // `limit`. Waits at most that long, the first time; later calls answer the same.
    bool found_none(std::chrono::milliseconds limit);

  private:
    VulkanGpuLook(pid_t pid, int out) : pid_(pid), out_(out) {}
    void end();

    pid_t pid_;
    int out_;
    std::optional<bool> none_;
};

// The helper beside this program (the build folder) or in its libexec folder, when there.
std::optional<std::filesystem::path> vulkan_gpu_look_helper();

// Starts the program's look, once: at launch, when the GPU setting is on. Nothing when the
// helper is missing or GGML_VK_VISIBLE_DEVICES picks the devices (the engine may then be
// told to use a CPU device, which only its own look sees).
void start_vulkan_gpu_look();

// True only when the program's look was started and found no usable device; the engine then
// takes the CPU without a look of its own. Waits for the look's answer (3 s at most).
bool vulkan_gpu_known_absent();

} // namespace murvik
