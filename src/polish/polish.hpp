#pragma once

#include <expected>
#include <string>

namespace murvik {

// Where the three providers are reached. The defaults are the public API hosts; tests
// point them at a local server.
struct PolishEndpoints {
    std::string groq_base = "https://api.groq.com/openai/v1";
    std::string openai_base = "https://api.openai.com/v1";
    std::string anthropic_messages = "https://api.anthropic.com/v1/messages";
};

// Rewrites `text` through the provider's chat model with `system_prompt`. Blocks the
// calling thread for the request: call it from a task worker. An empty answer (blank
// text or a blank reply) is a success.
std::expected<std::string, std::string> polish(const std::string& provider,
                                               const std::string& api_key, const std::string& model,
                                               const std::string& system_prompt,
                                               const std::string& text);
std::expected<std::string, std::string>
polish(const PolishEndpoints& endpoints, const std::string& provider, const std::string& api_key,
       const std::string& model, const std::string& system_prompt, const std::string& text);

inline constexpr const char* kConnectivityTestPrompt =
    "You are a connectivity test. Reply with exactly: OK";
inline constexpr const char* kConnectivityTestText = "ping";

// One polish request with the connectivity-test prompt and text.
std::expected<std::string, std::string> test_ai_polish(const std::string& provider,
                                                       const std::string& api_key,
                                                       const std::string& model,
                                                       const PolishEndpoints& endpoints = {});

} // namespace murvik
