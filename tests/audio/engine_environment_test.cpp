// The first model load of a process, after the program's start-up preparation: the environment
// stays as it was. The load runs on a thread of its own beside the main thread's GTK, which
// reads the environment; a variable added meanwhile reallocates the array under that reader.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/whisper_engine.hpp"
#include "engine_fixtures.hpp"

extern char** environ;

namespace murvik {
namespace {

std::vector<std::string> environment() {
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) out.emplace_back(*entry);
    return out;
}

TEST(EngineEnvironment, TheFirstLoadAfterThePreparationLeavesTheEnvironmentAlone) {
    prepare_engine_environment();
    char** const array = environ;
    const std::vector<std::string> before = environment();
    for (bool gpu : {false, true}) {
        SCOPED_TRACE(gpu);
        auto model = create_whisper_context(test::tiny_model(), gpu, 0);
        ASSERT_TRUE(model.has_value()) << model.error();
        EXPECT_EQ(environ, array) << "the environment's array was replaced";
        const std::vector<std::string> after = environment();
        std::vector<std::string> added;
        for (const auto& entry : after)
            if (std::find(before.begin(), before.end(), entry) == before.end()) added.push_back(entry);
        EXPECT_EQ(added, std::vector<std::string>{});
        EXPECT_EQ(after.size(), before.size());
    }
}

} // namespace
} // namespace murvik
