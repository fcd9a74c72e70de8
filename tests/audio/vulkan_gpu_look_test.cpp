// The launch's look for a Vulkan GPU in a helper process, and a load that follows it on a
// machine without a GPU: Mesa's lavapipe (a CPU device) is the only driver.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/vulkan_gpu_look.hpp"
#include "audio/whisper_engine.hpp"
#include "engine_fixtures.hpp"

namespace murvik {
namespace {

using namespace std::chrono_literals;
using test::CaptureFd;
using test::tiny_model;

constexpr const char* kLavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// As the program starts: the engine's registry without Vulkan, before anything else runs.
const bool kEnvironment = [] {
    ::unsetenv("GGML_VK_VISIBLE_DEVICES");
    build_engine_registry_without_vulkan();
    return true;
}();

// The Vulkan drivers the helpers started from now on see.
void use_drivers(const char* manifest) {
    ::setenv("VK_ICD_FILENAMES", manifest, 1);
    ::setenv("VK_DRIVER_FILES", manifest, 1);
    ::unsetenv("VK_ADD_DRIVER_FILES");
}

class ScriptFolder {
  public:
    ScriptFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "murvik-look-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        root_ = tmpl;
    }
    ~ScriptFolder() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // A stand-in helper that runs `body` in sh.
    std::filesystem::path script(const std::string& name, const std::string& body) {
        const auto path = root_ / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    const std::filesystem::path& root() const { return root_; }

  private:
    std::filesystem::path root_;
};

TEST(VulkanGpuLook, OnlyAHelperThatEndsWellSayingZeroMeansNoGpu) {
    struct Case {
        const char* name;
        const char* body;
        bool none;
    };
    const Case cases[] = {
        {"none", "echo 0", true},
        {"one", "echo 1", false},
        {"none but failed", "echo 0; exit 3", false},
        {"failed", "exit 1", false},
        {"killed", "kill -9 $$", false},
        {"other text", "echo 00", false},
        {"no answer in time", "exec sleep 30", false},
    };
    ScriptFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto look = VulkanGpuLook::start(folder.script("helper", c.body));
        ASSERT_NE(look, nullptr);
        EXPECT_EQ(look->found_none(500ms), c.none);
        EXPECT_EQ(look->found_none(0ms), c.none) << "the first answer is kept";
    }
    EXPECT_EQ(VulkanGpuLook::start(folder.root() / "missing"), nullptr);
}

TEST(VulkanGpuLook, TheHelperFindsNoGpuWithoutADriverOrWithOnlyACpuDevice) {
    ASSERT_TRUE(std::filesystem::exists(MURVIK_VULKAN_PROBE));
    std::vector<const char*> drivers = {"/nonexistent/no-driver.json"};
    if (std::filesystem::exists(kLavapipe)) drivers.push_back(kLavapipe);
    for (const char* manifest : drivers) {
        SCOPED_TRACE(manifest);
        use_drivers(manifest);
        auto look = VulkanGpuLook::start(MURVIK_VULKAN_PROBE);
        ASSERT_NE(look, nullptr);
        EXPECT_TRUE(look->found_none(10s));
    }
}

bool mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)), {});
    return text.find(library) != std::string::npos;
}

// Whether every child of this process has ended (a zombie not yet reaped counts as ended).
bool children_ended() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        for (int pid; children >> pid;) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            const std::string text((std::istreambuf_iterator<char>(stat)), {});
            const auto close = text.rfind(')');
            if (close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z')
                return false;
        }
    }
    return true;
}

TEST(VulkanGpuLook, WithoutAGpuTheLoadTakesTheCpuAndOpensNoVulkanDriver) {
    if (!std::filesystem::exists(kLavapipe)) GTEST_SKIP() << "mesa-vulkan-drivers is not installed";
    use_drivers(kLavapipe);
    EXPECT_FALSE(vulkan_gpu_known_absent()) << "no look was started";
    // The helper beside this test program, as beside the program.
    ASSERT_TRUE(vulkan_gpu_look_helper());
    start_vulkan_gpu_look();
    // The load waits for the look a bounded time; a loaded machine can outlast that bound,
    // and what is tested here is the load after a look that answered.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!children_ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(children_ended()) << "the helper did not end";
    CaptureFd out(1);
    CaptureFd err(2);
    auto model = create_whisper_context(tiny_model(), true, 0);
    const std::string printed = out.text();
    const std::string complained = err.text();
    ASSERT_TRUE(model.has_value()) << model.error();
    EXPECT_EQ(printed, "");
    EXPECT_EQ(complained, "[murvik] no Vulkan GPU found; falling back to CPU\n");
    EXPECT_TRUE(vulkan_gpu_known_absent());
    EXPECT_FALSE(mapped("libvulkan_lvp")) << "the engine opened the driver itself";
}

} // namespace
} // namespace murvik
