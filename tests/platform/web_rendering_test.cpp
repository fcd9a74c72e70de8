/*
 * Tests choosing between GPU and CPU rendering of web pages from the entries of a device
 * directory. Each test gets a fresh temporary directory in place of the real one.
 * software_rendering_only reports no GPU unless a render node is present. choose_web_rendering
 * sets WEBKIT_SKIA_ENABLE_CPU_RENDERING and LP_NUM_THREADS only when there is no GPU and neither
 * is already set. cpu_web_painting reads the variable back. The fixture clears both variables
 * before and after each test, so no test inherits another's choice.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/web_rendering.hpp"

namespace murvik {
namespace {

constexpr const char* kVar = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr const char* kThreads = "LP_NUM_THREADS";

// A stand-in for /dev/dri holding the named entries.
class RenderNodes : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's own writable
        // buffer rather than a copy.
        std::string pattern = std::filesystem::temp_directory_path() / "murvik-dri.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        ::unsetenv(kVar);
        ::unsetenv(kThreads);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        ::unsetenv(kVar);
        ::unsetenv(kThreads);
    }
    // Adds each name as an empty file and returns the directory. Entries pile up within one test:
    // after with({"card0"}) a later with({"renderD128"}) gives a directory holding both.
    std::filesystem::path with(std::initializer_list<const char*> entries) {
        for (const char* e : entries)
            std::ofstream(dir_ / e) << "";
        return dir_;
    }
    // Returns nullopt for an unset variable, so unset and set-to-empty compare differently.
    static std::optional<std::string> var(const char* name = kVar) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::filesystem::path dir_;
};

TEST_F(RenderNodes, OnlyARenderNodeMeansAGpu) {
    EXPECT_TRUE(software_rendering_only(with({})));
    EXPECT_TRUE(software_rendering_only(with({"card0"}))); // a display node renders nothing
    // A directory that does not exist counts as having no GPU.
    EXPECT_TRUE(software_rendering_only(dir_ / "missing"));
    EXPECT_FALSE(software_rendering_only(with({"renderD128"})));
}

TEST_F(RenderNodes, PagesArePaintedOnTheCpuOnlyWithoutAGpu) {
    choose_web_rendering(with({"card0"}));
    EXPECT_EQ(var(), "1");
    EXPECT_EQ(var(kThreads), "0"); // the software compositor draws on one thread

    ::unsetenv(kVar);
    ::unsetenv(kThreads);
    // Both variables are cleared first because a value already present is kept. The directory now
    // holds card0 and renderD128, and the one render node is enough.
    choose_web_rendering(with({"renderD128"}));
    EXPECT_EQ(var(), std::nullopt);
    EXPECT_EQ(var(kThreads), std::nullopt);
}

// The window composites only what changed whenever pages are painted on the CPU, whoever
// chose it.
TEST_F(RenderNodes, CpuPaintingIsReadFromTheEnvironment) {
    // Unset and empty both read as off, as does "0". "yes" reads as on just like "1".
    const std::pair<const char*, bool> cases[] = {{nullptr, false}, {"", false}, {"0", false},
                                                  {"1", true}, {"yes", true}};
    for (const auto& [value, painting] : cases) {
        if (value)
            ::setenv(kVar, value, 1);
        else
            ::unsetenv(kVar);
        EXPECT_EQ(cpu_web_painting(), painting) << (value ? value : "unset");
    }
    ::unsetenv(kVar);
    // The value choose_web_rendering set itself is what cpu_web_painting reads here.
    choose_web_rendering(with({}));
    EXPECT_TRUE(cpu_web_painting());
    ::unsetenv(kVar);
    choose_web_rendering(with({"renderD128"}));
    EXPECT_FALSE(cpu_web_painting());
}

TEST_F(RenderNodes, AChoiceInTheEnvironmentStays) {
    ::setenv(kVar, "0", 1);
    ::setenv(kThreads, "4", 1);
    // The empty directory would otherwise choose CPU painting, yet the preset "0" and thread count
    // survive.
    choose_web_rendering(with({}));
    EXPECT_EQ(var(), "0");
    EXPECT_EQ(var(kThreads), "4");
}

} // namespace
} // namespace murvik
