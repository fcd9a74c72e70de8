// The Vulkan path on a real device: Mesa's lavapipe, which ggml lists only when asked.
#include <cstdlib>
#include <string>

#include <ggml-backend.h>
#include <gtest/gtest.h>

#include "audio/transcribe.hpp"
#include "audio/whisper_engine.hpp"
#include "engine_fixtures.hpp"
#include "app/engine_operations.hpp"
#include "util/unicode.hpp"

namespace murvik {
namespace {

using test::CaptureFd;
using test::fixture;
using test::read_f32;
using test::tiny_model;

constexpr const char* kLavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// Before anything touches Vulkan: only lavapipe, and ggml told to use a CPU device. The
// engine's registry is built without Vulkan, as the program builds it.
const bool kEnvironment = [] {
    ::setenv("VK_ICD_FILENAMES", kLavapipe, 1);
    ::setenv("VK_DRIVER_FILES", kLavapipe, 1);
    ::setenv("GGML_VK_VISIBLE_DEVICES", "0", 1);
    build_engine_registry_without_vulkan();
    return true;
}();

TEST(EngineVulkan, ListsTheDevice) {
    ASSERT_TRUE(std::filesystem::exists(kLavapipe)) << "mesa-vulkan-drivers is not installed";
    const auto raw = list_vulkan_devices();
    const auto devices = list_gpu_devices();
    ASSERT_EQ(devices.size(), 1u);
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(devices[0].id, 0);
    EXPECT_NE(devices[0].name.find("llvmpipe"), std::string::npos) << devices[0].name;
    EXPECT_EQ(devices[0].vram_mb, raw[0].total_bytes >> 20);
    EXPECT_GT(devices[0].vram_mb, 0u);

    auto json = list_gpu_devices_json();
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(json->dump(), R"([{"id":0,"name":")" + devices[0].name + R"(","vram_mb":)" +
                                std::to_string(devices[0].vram_mb) + "}]");
}

TEST(EngineVulkan, LoadLogsEachDeviceAndPassesTheIndexOn) {
    const auto devices = list_gpu_devices();
    ASSERT_EQ(devices.size(), 1u);
    const std::string line = "[murvik] Vulkan device 0: " + devices[0].name + " (" +
                             std::to_string(devices[0].vram_mb) + " MB)\n";
    // An index the engine does not have is its own business: no error here.
    for (int index : {0, 7, -1}) {
        SCOPED_TRACE(index);
        CaptureFd out(1);
        auto model = create_whisper_context(tiny_model(), true, index);
        const std::string printed = out.text();
        ASSERT_TRUE(model.has_value()) << model.error();
        EXPECT_EQ(printed, line);
    }
    // The load put the device where the engine picks its GPU from.
    EXPECT_NE(ggml_backend_reg_by_name("Vulkan"), nullptr);
}

TEST(EngineVulkan, GpuDisabledListsAndLogsNothing) {
    ASSERT_EQ(list_gpu_devices().size(), 1u);
    CaptureFd out(1);
    CaptureFd err(2);
    auto model = create_whisper_context(tiny_model(), false, 0);
    const std::string printed = out.text();
    const std::string complained = err.text();
    ASSERT_TRUE(model.has_value()) << model.error();
    EXPECT_EQ(printed, "");
    EXPECT_EQ(complained, "");
}

TEST(EngineVulkan, TranscribesOnTheDevice) {
    auto model = create_whisper_context(tiny_model(), true, 0);
    ASSERT_TRUE(model.has_value()) << model.error();
    const auto samples = read_f32(fixture("speech-48k-stereo.f32"));
    auto text = transcribe_samples(*model, samples, 48000, 2, std::string("en"), std::nullopt);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(trim_white_space(*text), *text);
}

} // namespace
} // namespace murvik
