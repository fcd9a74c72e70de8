#include "polish/polish.hpp"

#include <chrono>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http_client.hpp"
#include "polish/test_address.hpp"
#include "util/unicode.hpp"

namespace murvik {

namespace {

using nlohmann::json;

// No rewritten text or provider error comes near these; a larger answer is refused unread.
constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;
constexpr int kMaxAnswerNesting = 512;

// The user's key rides along with every request, so a request may not hang forever
// and is never handed to another host.
HttpClientOptions ai_client_options() {
    HttpClientOptions options;
    options.redirects = RedirectPolicy::same_origin;
    options.connect_timeout = std::chrono::seconds(10);
    options.total_timeout = std::chrono::seconds(60);
    options.max_body_bytes = kMaxAnswerBytes;
    return options;
}

// Thrown from the parser's callback: a deeper answer is dropped before it is built, as
// writing it again (for a provider error) would recurse once per level.
struct TooDeep {};

json parse_answer(const std::string& text) {
    return json::parse(text, [](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start ||
             event == json::parse_event_t::array_start) &&
            depth >= kMaxAnswerNesting)
            throw TooDeep{};
        return true;
    });
}

// Compact UTF-8, keys in ascending byte order (nlohmann's object map sorts them).
std::string compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

enum class Wire { chat_completions, messages };

struct Request {
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;
    Wire wire;
};

Request build_request(const PolishEndpoints& endpoints, const std::string& provider,
                      const std::string& key, const std::string& model,
                      const std::string& system_prompt, const std::string& text) {
    if (provider == "anthropic") {
        json body = {
            {"max_tokens", 2048},
            {"messages", json::array({{{"content", text}, {"role", "user"}}})},
            {"model", model},
            {"system", system_prompt},
        };
        return {endpoints.anthropic_messages,
                {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}},
                compact(body),
                Wire::messages};
    }
    json body = {
        {"messages", json::array({{{"content", system_prompt}, {"role", "system"}},
                                  {{"content", text}, {"role", "user"}}})},
        {"model", model},
        {"temperature", 0.2},
    };
    const std::string& base = provider == "groq" ? endpoints.groq_base : endpoints.openai_base;
    return {base + "/chat/completions",
            {{"Authorization", "Bearer " + key}},
            compact(body),
            Wire::chat_completions};
}

// The answer's text, or none when the answer has another shape. Only the first
// element is looked at.
const json* answer_of(const json& body, Wire wire) {
    const char* list_key = wire == Wire::messages ? "content" : "choices";
    if (!body.is_object()) return nullptr;
    auto list = body.find(list_key);
    if (list == body.end() || !list->is_array() || list->empty()) return nullptr;
    const json& first = list->front();
    if (!first.is_object()) return nullptr;
    const json* holder = &first;
    if (wire == Wire::chat_completions) {
        auto message = first.find("message");
        if (message == first.end() || !message->is_object()) return nullptr;
        holder = &*message;
    }
    auto value = holder->find(wire == Wire::messages ? "text" : "content");
    if (value == holder->end() || !value->is_string()) return nullptr;
    return &*value;
}

// Error texts end up in logs and on screen; a provider that echoes the key back in its
// error body must not put it there, raw or as JSON writes it, however short it is.
std::string without_key(std::string text, const std::string& key) {
    constexpr std::string_view kMask = "[redacted]";
    std::string dumped = compact(json(key));
    const std::string escaped = dumped.substr(1, dumped.size() - 2); // without the quotes
    for (const std::string* form : {&escaped, &key}) {
        if (form->empty()) continue;
        for (auto at = text.find(*form); at != std::string::npos;
             at = text.find(*form, at + kMask.size()))
            text.replace(at, form->size(), kMask);
    }
    return text;
}

} // namespace

std::expected<std::string, std::string>
polish(const PolishEndpoints& endpoints, const std::string& provider, const std::string& api_key,
       const std::string& model, const std::string& system_prompt, const std::string& text) {
    const std::string key(trim_white_space(api_key));
    if (key.empty()) return std::unexpected(std::string("No API key set for AI polish"));
    const std::string trimmed(trim_white_space(text));
    if (trimmed.empty()) return std::string();

    auto client = HttpClient::create(ai_client_options());
    if (!client) return std::unexpected("AI request failed: " + client.error());

    if (provider != "anthropic" && provider != "groq" && provider != "openai")
        return std::unexpected("Unsupported AI provider: " + provider);

    Request request = build_request(endpoints, provider, key, model, system_prompt, trimmed);
    auto response =
        client->post_json(ai_request_address(request.url), request.headers, request.body);
    if (!response) {
        // The head came, then the body broke off: an answer that cannot be read.
        if (response.error().kind == HttpError::Kind::stream)
            return std::unexpected("AI response parse error: " +
                                   without_key(response.error().message, key));
        if (response.error().kind == HttpError::Kind::too_large)
            return std::unexpected("AI response parse error: the response is larger than 1 MiB (" +
                                   std::to_string(kMaxAnswerBytes) + " bytes)");
        return std::unexpected("AI request failed: " + response.error().message);
    }

    json body;
    try {
        body = parse_answer(response->body);
    } catch (const TooDeep&) {
        return std::unexpected("AI response parse error: nested deeper than " +
                               std::to_string(kMaxAnswerNesting) + " levels");
    } catch (const json::exception& e) {
        return std::unexpected("AI response parse error: " + without_key(e.what(), key));
    }
    // Only the provider's part is redacted, so a short key cannot change our own words.
    if (response->status < 200 || response->status > 299)
        return std::unexpected("AI provider error (" + http_status_text(response->status) +
                               "): " + without_key(compact(body), key));

    const json* answer = answer_of(body, request.wire);
    if (!answer) return std::unexpected(std::string("Unexpected AI response shape"));
    return std::string(trim_white_space(answer->get_ref<const std::string&>()));
}

std::expected<std::string, std::string> polish(const std::string& provider,
                                               const std::string& api_key, const std::string& model,
                                               const std::string& system_prompt,
                                               const std::string& text) {
    return polish(PolishEndpoints{}, provider, api_key, model, system_prompt, text);
}

std::expected<std::string, std::string> test_ai_polish(const std::string& provider,
                                                       const std::string& api_key,
                                                       const std::string& model,
                                                       const PolishEndpoints& endpoints) {
    return polish(endpoints, provider, api_key, model, kConnectivityTestPrompt,
                  kConnectivityTestText);
}

} // namespace murvik
