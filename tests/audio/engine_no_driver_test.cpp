// A Vulkan loader that finds no driver at all: an empty list and the CPU, never an abort.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "audio/whisper_engine.hpp"
#include "engine_fixtures.hpp"

namespace murvik {
namespace {

using test::CaptureFd;
using test::tiny_model;

const bool kEnvironment = [] {
    ::setenv("VK_ICD_FILENAMES", "/nonexistent/no-driver.json", 1);
    ::setenv("VK_DRIVER_FILES", "/nonexistent/no-driver.json", 1);
    ::unsetenv("VK_ADD_DRIVER_FILES");
    return true;
}();

TEST(EngineNoDriver, ListsNothing) {
    EXPECT_TRUE(list_vulkan_devices().empty());
    EXPECT_TRUE(list_gpu_devices().empty());
}

TEST(EngineNoDriver, GpuEnabledFallsBackToCpuWithOneLine) {
    CaptureFd out(1);
    CaptureFd err(2);
    auto model = create_whisper_context(tiny_model(), true, 0);
    const std::string printed = out.text();
    const std::string complained = err.text();
    ASSERT_TRUE(model.has_value()) << model.error();
    EXPECT_EQ(printed, "");
    EXPECT_EQ(complained, "[murvik] no Vulkan GPU found; falling back to CPU\n");
}

} // namespace
} // namespace murvik
