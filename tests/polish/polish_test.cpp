/*
 * Runs polish and test_ai_polish against local HTTP servers and checks three things: the exact
 * request each provider id sends, the answer taken from the reply, and the wording of each error.
 * FakeProvider serves the three provider paths on one LocalServer, records every request under a
 * mutex and replies with whatever answer() set last. CannedServer replays raw response bytes for
 * cases the fake cannot produce, such as a custom reason phrase or a cut-off body. Further cases
 * keep the key out of error texts and away from other hosts, and enforce the 1 MiB answer bound,
 * the 512-level nesting bound and the error for a server that is gone.
 */
#include "polish/polish.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../model/local_server.hpp"

namespace murvik {
namespace {

// One recorded request: its path, raw body and every header as received, so the tests can compare
// the sent bytes exactly.
struct Seen {
    std::string path;
    std::string body;
    httplib::Headers headers;
};

// A stand-in for the three providers: records each request and answers with the
// status and body the test sets.
class FakeProvider {
  public:
    FakeProvider() {
        // The handler runs on the server's own threads, so the request log and the reply settings
        // share mutex_ with answer() and seen().
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            seen_.push_back({req.path, req.body, req.headers});
            res.status = status_;
            res.set_content(reply_, content_type_);
        };
        // One handler serves groq's chat path, openai's chat path and the messages path, so every
        // URL that endpoints() leads to is answered and logged.
        for (const char* path :
             {"/openai/v1/chat/completions", "/v1/chat/completions", "/v1/messages"})
            server_.server.Post(path, handler);
    }

    // The two chat bases get "/chat/completions" appended by polish, as the expected request paths
    // show, while the messages endpoint is used as the full URL.
    PolishEndpoints endpoints() const {
        return {server_.url("/openai/v1"), server_.url("/v1"), server_.url("/v1/messages")};
    }
    // The new reply holds for every later request until answer() is called again. Before any call,
    // replies are status 200 with an empty JSON-typed body.
    void answer(int status, std::string body, std::string type = "application/json") {
        std::lock_guard lock(mutex_);
        status_ = status;
        reply_ = std::move(body);
        content_type_ = std::move(type);
    }
    // Returns a copy, so a caller can read it while the server may still be appending.
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    test::LocalServer& server() { return server_; }

  private:
    test::LocalServer server_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
    int status_ = 200;
    std::string reply_;
    std::string content_type_ = "application/json";
};

// Both replies pad the answer with spaces and a newline, so getting "Hello there." back shows that
// polish trims the answer.
const char* kChatReply = R"({"choices":[{"message":{"content":"  Hello there.\n"}}]})";
const char* kMessagesReply = R"({"content":[{"type":"text","text":"  Hello there.\n"}]})";

TEST(Polish, RequestsAreExactPerProvider) {
    // The expected bodies have their keys in sorted order. Chat bodies carry temperature 0.2 and a
    // system message. The messages body instead has max_tokens 2048 and a top-level system field,
    // with no temperature.
    struct Case {
        const char* provider;
        const char* path;
        const char* reply;
        const char* body;
        std::vector<std::pair<std::string, std::string>> auth;
    } cases[] = {
        {"groq",
         "/openai/v1/chat/completions",
         kChatReply,
         R"({"messages":[{"content":"Fix it.","role":"system"},{"content":"hello  there","role":"user"}],"model":" llama ","temperature":0.2})",
         {{"Authorization", "Bearer sk-123"}}},
        {"openai",
         "/v1/chat/completions",
         kChatReply,
         R"({"messages":[{"content":"Fix it.","role":"system"},{"content":"hello  there","role":"user"}],"model":" llama ","temperature":0.2})",
         {{"Authorization", "Bearer sk-123"}}},
        {"anthropic",
         "/v1/messages",
         kMessagesReply,
         R"({"max_tokens":2048,"messages":[{"content":"hello  there","role":"user"}],"model":" llama ","system":"Fix it."})",
         {{"x-api-key", "sk-123"}, {"anthropic-version", "2023-06-01"}}},
    };
    for (const auto& c : cases) {
        FakeProvider fake;
        fake.answer(200, c.reply);
        // Key and text are trimmed; model and system prompt are sent as given.
        auto result = polish(fake.endpoints(), c.provider, " \tsk-123\n", " llama ", "Fix it.",
                             "\n hello  there \u3000");
        // The text's trailing U+3000 is missing from the sent body as well, so trimming covers
        // Unicode space, while the double space inside the text stays.
        ASSERT_TRUE(result.has_value()) << c.provider << ": " << result.error();
        EXPECT_EQ(*result, "Hello there.");

        auto seen = fake.seen();
        ASSERT_EQ(seen.size(), 1u) << c.provider;
        EXPECT_EQ(seen[0].path, c.path);
        EXPECT_EQ(seen[0].body, c.body) << c.provider;
        EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json");
        // These are headers the HTTP library adds by itself or that the server records about the
        // connection. Any other header beyond the provider's auth headers fails the test.
        std::set<std::string> allowed = {"Host",           "Accept",      "Content-Type",
                                         "Content-Length", "REMOTE_ADDR", "REMOTE_PORT",
                                         "LOCAL_ADDR",     "LOCAL_PORT"};
        for (const auto& [name, value] : c.auth) {
            ASSERT_EQ(seen[0].headers.count(name), 1u) << name;
            EXPECT_EQ(seen[0].headers.find(name)->second, value);
            allowed.insert(name);
        }
        for (const auto& [name, value] : seen[0].headers)
            EXPECT_TRUE(allowed.contains(name)) << c.provider << " sent " << name;
    }
}

TEST(Polish, ConnectivityTestSendsItsOwnPromptAndText) {
    FakeProvider fake;
    fake.answer(200, R"({"choices":[{"message":{"content":"OK"}}]})");
    // Only the provider, key and model are passed in; the system prompt and the user text "ping"
    // are supplied by test_ai_polish, as the expected body shows.
    auto result = test_ai_polish("openai", "k", "gpt", fake.endpoints());
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, "OK");
    ASSERT_EQ(fake.seen().size(), 1u);
    EXPECT_EQ(
        fake.seen()[0].body,
        R"({"messages":[{"content":"You are a connectivity test. Reply with exactly: OK","role":"system"},{"content":"ping","role":"user"}],"model":"gpt","temperature":0.2})");
}

TEST(Polish, FailuresBeforeAnyRequest) {
    FakeProvider fake;
    struct Case {
        const char* provider;
        const char* key;
        const char* text;
        std::expected<std::string, std::string> result;
    } cases[] = {
        {"groq", "   ", "hello", std::unexpected("No API key set for AI polish")},
        {"nobody", "\u00a0\t", "hello", std::unexpected("No API key set for AI polish")},
        {"nobody", "", " ", std::unexpected("No API key set for AI polish")},
        {"nobody", "key", " \n\t", std::string()},
        {"Groq", "key", "hello", std::unexpected("Unsupported AI provider: Groq")},
        {" openai", "key", "hello", std::unexpected("Unsupported AI provider:  openai")},
    };
    // The rows show the order of the checks. A blank key fails first, even with blank text and an
    // unknown provider. Then blank text succeeds with an empty string, even for an unknown
    // provider. Only after that is the provider id matched, exactly and without trimming. A key of
    // U+00A0 and a tab counts as blank.
    for (const auto& c : cases)
        EXPECT_EQ(polish(fake.endpoints(), c.provider, c.key, "m", "s", c.text), c.result)
            << c.provider << "/" << c.key << "/" << c.text;
    // None of these cases reached the server.
    EXPECT_TRUE(fake.seen().empty());
}

TEST(Polish, AnswersAndErrorsOfTheProvider) {
    // On an error status the body is parsed and dumped again, so keys come out sorted and spacing
    // is dropped, as the 401 and 429 rows show. The reason phrase comes from a table, and 599 is
    // not in it.
    struct Case {
        const char* provider;
        int status;
        const char* reply;
        const char* type;
        // On a 200 status every malformed shape gives the same error. Only the first choice is
        // read, and likewise only the first content block, which must be text. An answer of only
        // white space becomes an empty string.
        std::expected<std::string, std::string> result;
    } cases[] = {
        {"groq", 401, R"({"error":{"type":"auth","message":"Invalid API Key","code":401}})",
         "application/json",
         std::unexpected(
             R"(AI provider error (401 Unauthorized): {"error":{"code":401,"message":"Invalid API Key","type":"auth"}})")},
        {"openai", 429, R"( [ 1, "x" ] )", "application/json",
         std::unexpected(R"(AI provider error (429 Too Many Requests): [1,"x"])")},
        {"openai", 599, R"({})", "application/json",
         std::unexpected("AI provider error (599 <unknown status code>): {}")},
        {"groq", 200, R"({"choices":[]})", "application/json",
         std::unexpected("Unexpected AI response shape")},
        {"groq", 200, R"({"choices":[{"message":{"content":42}}]})", "application/json",
         std::unexpected("Unexpected AI response shape")},
        {"openai", 200, R"({"choices":[{"message":"hi"}]})", "application/json",
         std::unexpected("Unexpected AI response shape")},
        {"openai", 200, R"([{"choices":[]}])", "application/json",
         std::unexpected("Unexpected AI response shape")},
        {"anthropic", 200, R"({"content":[{"type":"tool_use"},{"type":"text","text":"hi"}]})",
         "application/json", std::unexpected("Unexpected AI response shape")},
        {"anthropic", 200, R"({"choices":[{"message":{"content":"hi"}}]})", "application/json",
         std::unexpected("Unexpected AI response shape")},
        {"groq", 200, R"({"choices":[{"message":{"content":" \n "}}]})", "application/json",
         std::string()},
        {"groq", 200,
         R"({"choices":[{"message":{"content":"first"}},{"message":{"content":"second"}}]})",
         "application/json", std::string("first")},
    };
    for (const auto& c : cases) {
        FakeProvider fake;
        fake.answer(c.status, c.reply, c.type);
        EXPECT_EQ(polish(fake.endpoints(), c.provider, "key", "m", "s", "text"), c.result)
            << c.provider << " " << c.status << " " << c.reply;
    }
}

// The server's reason phrase and key order are both discarded: the error reads Unauthorized, and
// the body is dumped with "a" before "b".
TEST(Polish, StatusTextComesFromOurTableNotTheServer) {
    test::CannedServer canned("HTTP/1.1 401 Key Rejected\r\nContent-Type: application/json\r\n"
                              "Content-Length: 13\r\n\r\n{\"b\":1,\"a\":2}");
    const std::string base = canned.url() + "v1";
    auto result = polish({base, base, base}, "openai", "key", "m", "s", "text");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), R"(AI provider error (401 Unauthorized): {"a":2,"b":1})");
}

// Any body that does not parse as JSON gives a parse error, with the parser's own message after
// the prefix, both for an error status and for 200.
TEST(Polish, BodyThatIsNotJsonIsAParseErrorWhateverTheStatus) {
    for (int status : {502, 200}) {
        FakeProvider fake;
        fake.answer(status, "<html><body>Bad gateway</body></html>", "text/html");
        auto result = polish(fake.endpoints(), "groq", "key", "m", "s", "text");
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().starts_with("AI response parse error: ")) << result.error();
        // The part after the prefix must not be empty.
        EXPECT_GT(result.error().size(), std::string("AI response parse error: ").size());
    }
}

// Each key holds CR, LF or another control byte, which is not allowed in a header value. Both the
// Bearer header and the x-api-key header are tried, and each call fails locally without the key
// appearing in the message.
TEST(Polish, KeyThatIsNoHeaderValueIsNeverSent) {
    FakeProvider fake;
    fake.answer(200, kChatReply);
    for (const char* key : {"sk-1\r\nX-Injected: yes",
                            "sk-\x01"
                            "2",
                            "sk-3\ndef"}) {
        for (const char* provider : {"groq", "anthropic"}) {
            auto result = polish(fake.endpoints(), provider, key, "m", "s", "text");
            ASSERT_FALSE(result.has_value());
            EXPECT_TRUE(result.error().starts_with("AI request failed: ")) << result.error();
            EXPECT_EQ(result.error().find("sk-"), std::string::npos) << result.error();
        }
    }
    EXPECT_TRUE(fake.seen().empty());
}

// A redirect to another path on the same origin is followed with the key still sent. A redirect to
// another host and port fails the whole request instead of being followed.
TEST(Polish, RedirectsKeepTheKeyOnItsOrigin) {
    FakeProvider fake;
    fake.answer(200, kChatReply);
    test::LocalServer& server = fake.server();
    // Another host (the same machine under another name and port) that must never see it.
    test::LocalServer elsewhere;
    std::atomic<int> elsewhere_requests{0};
    // Counts every POST that arrives there; the test needs the count to stay at zero.
    elsewhere.server.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++elsewhere_requests;
        res.set_content(kChatReply, "application/json");
    });
    server.server.Post("/moved/chat/completions",
                       [&](const httplib::Request&, httplib::Response& res) {
                           // A 307 keeps the method and body, so the POST is repeated at
                           // /v1/chat/completions on the fake and logged there.
                           res.set_redirect("/v1/chat/completions", 307);
                       });
    server.server.Post("/away/chat/completions", [&](const httplib::Request&,
                                                     httplib::Response& res) {
        res.set_redirect(
            "http://localhost:" + std::to_string(elsewhere.port()) + "/v1/chat/completions", 307);
    });
    PolishEndpoints endpoints = fake.endpoints();

    endpoints.openai_base = server.url("/moved");
    auto same = polish(endpoints, "openai", "sk-secret", "m", "s", "text");
    ASSERT_TRUE(same.has_value()) << same.error();
    EXPECT_EQ(*same, "Hello there.");
    // Only the redirected request is logged, because /moved has its own handler that records
    // nothing.
    ASSERT_EQ(fake.seen().size(), 1u);
    EXPECT_EQ(fake.seen()[0].headers.find("Authorization")->second, "Bearer sk-secret");

    endpoints.openai_base = server.url("/away");
    auto away = polish(endpoints, "openai", "sk-secret", "m", "s", "text");
    ASSERT_FALSE(away.has_value());
    EXPECT_TRUE(away.error().starts_with("AI request failed: ")) << away.error();
    // Because the request fails outright instead of being followed, the other server gets nothing.
    EXPECT_EQ(elsewhere_requests.load(), 0);
}

// Key text inside a provider's JSON error body becomes [redacted]. In a body that is not JSON, the
// parse error must not contain the key either.
TEST(Polish, ErrorTextNeverRepeatsTheKey) {
    FakeProvider fake;
    const std::string key = "sk-live-0123456789";
    fake.answer(401, R"({"error":"Incorrect API key provided: sk-live-0123456789"})");
    auto rejected = polish(fake.endpoints(), "openai", key, "m", "s", "text");
    ASSERT_FALSE(rejected.has_value());
    EXPECT_EQ(rejected.error(), "AI provider error (401 Unauthorized): "
                                R"({"error":"Incorrect API key provided: [redacted]"})");

    fake.answer(500, "oops sk-live-0123456789", "text/plain");
    auto garbled = polish(fake.endpoints(), "openai", key, "m", "s", "text");
    ASSERT_FALSE(garbled.has_value());
    EXPECT_TRUE(garbled.error().starts_with("AI response parse error: ")) << garbled.error();
    EXPECT_EQ(garbled.error().find(key), std::string::npos) << garbled.error();
}

// Keys of any length and with characters that JSON escapes: neither their raw nor their
// escaped form may reach the error text, and the text around them stays as it was.
TEST(Polish, RedactionFindsEveryKeyInBothForms) {
    // Keys holding a quote or a backslash appear escaped in the JSON body, and that form must be
    // matched as well. With the key "Un", the expected text still reads "Unauthorized", so
    // redaction touches only the body, not the status text.
    const std::string keys[] = {R"(sk-"quoted"-key)", R"(sk-back\slash\key)", "k3y", "Un"};
    const std::string want = "AI provider error (401 Unauthorized): "
                             R"({"error":"bad key [redacted], again [redacted]"})";
    for (const auto& key : keys) {
        FakeProvider fake;
        // dump() writes the quote as \" and the backslash as \\, so the body carries the escaped
        // form of those two keys.
        fake.answer(401, nlohmann::json{{"error", "bad key " + key + ", again " + key}}.dump());
        auto got = polish(fake.endpoints(), "openai", key, "m", "s", "text");
        ASSERT_FALSE(got.has_value()) << key;
        EXPECT_EQ(got.error(), want) << key;
    }
}

// A body cut off after the head is an answer that cannot be read, not a failed request.
TEST(Polish, AnswerCutOffAfterItsHeadIsAParseError) {
    // The head promises 100 bytes, but only a fragment follows. The error must carry the library's
    // "transfer closed" message under the parse-error prefix, not the request-failure one.
    test::CannedServer canned(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n"
        R"({"choices":[{"mess)");
    const std::string base = canned.url() + "v1";
    auto got = polish({base, base, base + "/messages"}, "openai", "sk-1", "m", "s", "text");
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().starts_with("AI response parse error: ")) << got.error();
    EXPECT_NE(got.error().find("transfer closed"), std::string::npos) << got.error();
}

// Answers of 100 MB, announced or chunked, successful or an error: the transfer ends once
// the 1 MiB bound is passed, so the server never gets to send most of it.
TEST(Polish, OversizedAnswersAreRefusedWithoutReadingThem) {
    // 100 MiB in all, written in pieces of 64 KiB.
    static constexpr std::size_t kHuge = 100u * 1024 * 1024;
    static constexpr std::size_t kPiece = 64 * 1024;
    struct Case {
        int status;
        bool chunked;
    };
    // The rows pair success and error statuses with both a declared length and chunked transfer,
    // so the bound holds on every path.
    for (const Case c : {Case{200, false}, Case{401, false}, Case{200, true}, Case{500, true}}) {
        test::LocalServer server;
        std::atomic<std::size_t> sent{0};
        server.server.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            // Valid JSON as far as it goes: a long text in the place of the answer.
            auto piece = [&sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                std::string bytes(length, 'a');
                const std::string head = R"({"choices":[{"message":{"content":")";
                // Only the first piece opens the JSON, so the stream as a whole is one long string
                // that is never closed.
                if (offset == 0) bytes.replace(0, head.size(), head);
                // sent counts only the pieces the sink accepted. Once a write fails, false is
                // returned for this piece.
                if (!sink.write(bytes.data(), bytes.size())) return false;
                sent += length;
                return true;
            };
            if (c.chunked) {
                res.set_chunked_content_provider(
                    "application/json", [piece](std::size_t offset, httplib::DataSink& sink) {
                        // Ends the stream after kHuge bytes, a point the test expects never to be
                        // reached.
                        if (offset >= kHuge) {
                            sink.done();
                            return true;
                        }
                        return piece(offset, kPiece, sink);
                    });
            } else {
                res.set_content_provider(
                    kHuge, "application/json",
                    [piece](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                        // httplib may ask for more than one piece at a time; each call writes at
                        // most 64 KiB.
                        return piece(offset, std::min(length, kPiece), sink);
                    },
                    [](bool) {});
            }
        });
        const std::string base = server.url("/v1");
        auto got = polish({base, base, base + "/messages"}, "openai", "sk-1", "m", "s", "text");
        const std::string what =
            std::to_string(c.status) + (c.chunked ? " chunked" : " with a length");
        // got->size() is only evaluated when the assertion fails, which is exactly when got holds
        // a value.
        ASSERT_FALSE(got.has_value()) << what << ": " << got->size() << " characters accepted";
        EXPECT_EQ(got.error(), "AI response parse error: the response is larger than 1 MiB "
                               "(1048576 bytes)")
            << what;
        // What is in flight when the client lets go (socket buffers) is all that was sent.
        EXPECT_LT(sent.load(), kHuge / 4) << what;
    }
}

TEST(Polish, AnswersUpToTheBoundAreRead) {
    FakeProvider fake;
    const std::string head = R"({"choices":[{"message":{"content":")";
    const std::string tail = R"("}}]})";
    // Sized so that head, text and tail together come to 1048576 bytes. That size is read in full,
    // while one more byte gives the size error, so the bound includes its limit.
    const std::string text(1024 * 1024 - head.size() - tail.size(), 'b');
    fake.answer(200, head + text + tail);
    auto got = polish(fake.endpoints(), "openai", "sk-1", "m", "s", "text");
    ASSERT_TRUE(got.has_value()) << got.error().substr(0, 200);
    EXPECT_EQ(*got, text);
    fake.answer(200, head + text + "b" + tail);
    got = polish(fake.endpoints(), "openai", "sk-1", "m", "s", "text");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "AI response parse error: the response is larger than 1 MiB "
                           "(1048576 bytes)");
}

// A provider error is written again as JSON, which recurses once per level: a deep one
// within the size bound is refused while it is parsed.
TEST(Polish, DeeplyNestedAnswersAreRefusedWhileParsed) {
    FakeProvider fake;
    for (int status : {401, 200}) {
        // 513 is one level past the bound. 400000 shows the same message far beyond it.
        for (std::size_t depth : {std::size_t{513}, std::size_t{400000}}) {
            fake.answer(status, std::string(depth, '[') + std::string(depth, ']'));
            auto got = polish(fake.endpoints(), "groq", "sk-1", "m", "s", "text");
            ASSERT_FALSE(got.has_value()) << status << " " << depth;
            EXPECT_EQ(got.error(), "AI response parse error: nested deeper than 512 levels")
                << status << " " << depth;
        }
        // 512 levels are fine: an error is reported with its body, a success has no answer.
        fake.answer(status, std::string(512, '[') + std::string(512, ']'));
        auto got = polish(fake.endpoints(), "groq", "sk-1", "m", "s", "text");
        ASSERT_FALSE(got.has_value());
        // At exactly 512 levels, a 401 body is dumped back unchanged, while a 200 body made only
        // of arrays has no choices to read.
        EXPECT_EQ(got.error(), status == 200 ? "Unexpected AI response shape"
                                             : "AI provider error (401 Unauthorized): " +
                                                   std::string(512, '[') + std::string(512, ']'));
    }
}

TEST(Polish, NoServerIsARequestFailure) {
    int dead_port;
    {
        // The server exists only inside this block, so the port is known but nothing listens on it
        // afterwards.
        test::LocalServer gone;
        dead_port = gone.port();
    }
    std::string base = "http://127.0.0.1:" + std::to_string(dead_port);
    auto result =
        polish({base, base, base + "/v1/messages"}, "anthropic", "sk-secret", "m", "s", "t");
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("AI request failed: ")) << result.error();
    // A connection failure also keeps the key out of the message.
    EXPECT_EQ(result.error().find("sk-secret"), std::string::npos);
}

} // namespace
} // namespace murvik
