// The test build's MURVIK_TEST_AI_BASE_URL: the default provider addresses, used by the
// dictation's polish step and by test_ai_polish, reach a local server with their paths.
#include <cstdlib>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "../model/local_server.hpp"
#include "polish/polish.hpp"

namespace murvik {
namespace {

// One local server with handlers on the three provider paths, each logging its path. Chat paths
// answer "from chat" and the messages path "from messages", so the answer also shows which path
// was hit.
class TestAddress : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* path :
             {"/openai/v1/chat/completions", "/v1/chat/completions", "/v1/messages"}) {
            server_.server.Post(path, [this](const httplib::Request& req, httplib::Response& res) {
                std::lock_guard lock(mutex_);
                paths_.push_back(req.path);
                const bool messages = req.path == "/v1/messages";
                res.set_content(messages ? R"({"content":[{"text":"from messages"}]})"
                                         : R"({"choices":[{"message":{"content":"from chat"}}]})",
                                "application/json");
            });
        }
    }
    // Clears the variable after each test so it cannot move the requests of later tests in the
    // same program.
    void TearDown() override { unsetenv("MURVIK_TEST_AI_BASE_URL"); }

    std::vector<std::string> paths() {
        std::lock_guard lock(mutex_);
        return paths_;
    }

    test::LocalServer server_;
    std::mutex mutex_;
    std::vector<std::string> paths_;
};

TEST_F(TestAddress, EveryProviderKeepsItsPathOnTheLocalServer) {
    struct Case {
        const char* base;
        const char* provider;
        const char* path;
        const char* answer;
    };
    const std::string origin = server_.url("");
    // The anthropic case uses the origin with a trailing slash, and the request still arrives at
    // /v1/messages.
    const std::string slashed = origin + "/";
    const std::vector<Case> cases = {
        {origin.c_str(), "groq", "/openai/v1/chat/completions", "from chat"},
        {origin.c_str(), "openai", "/v1/chat/completions", "from chat"},
        {slashed.c_str(), "anthropic", "/v1/messages", "from messages"},
    };
    for (const auto& c : cases) {
        setenv("MURVIK_TEST_AI_BASE_URL", c.base, 1);
        // This overload takes no endpoints, so it uses the default provider addresses, which the
        // variable points at the local server while keeping each path.
        auto answer = polish(c.provider, "key", "model", "system", "text");
        ASSERT_TRUE(answer.has_value()) << c.provider << ": " << answer.error();
        EXPECT_EQ(*answer, c.answer) << c.provider;
        ASSERT_FALSE(paths().empty());
        EXPECT_EQ(paths().back(), c.path) << c.provider;
    }
    // Exactly one request per provider, with no retries or repeats.
    EXPECT_EQ(paths().size(), 3u);
}

TEST_F(TestAddress, ConnectivityTestWithDefaultEndpointsAndAnExplicitOne) {
    // test_ai_polish without endpoints uses the same defaults, moved in the same way.
    setenv("MURVIK_TEST_AI_BASE_URL", server_.url("").c_str(), 1);
    auto answer = test_ai_polish("groq", "key", "llama");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, "from chat");
    // Addresses given by a caller are moved as well; only their path is kept.
    PolishEndpoints elsewhere{"https://example.invalid:9/openai/v1", "https://example.invalid/v1",
                              "https://example.invalid/v1/messages"};
    answer = test_ai_polish("openai", "key", "gpt", elsewhere);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The caller's openai address arrived on its own path, so the variable replaces the scheme,
    // host and port of given addresses too.
    EXPECT_EQ(paths(), (std::vector<std::string>{"/openai/v1/chat/completions",
                                                 "/v1/chat/completions"}));
}

} // namespace
} // namespace murvik
