/*
 * Tests the network-backed operations that install_network_operations puts on an Operations
 * object, running them against a local HTTP server. The calls covered are the model list, the
 * downloaded check, model downloads with their progress events, failure texts and the AI-polish
 * connectivity check. Each test gets a fresh data home, a server whose /files/<name> route counts
 * hits and serves a generated model body, and a RecordingApp that keeps every emitted event. Task
 * commands answer through a Reply callback, and answer_of turns that callback into a blocking
 * result. The last test checks that downloads stuck on the server still let other pooled tasks
 * answer.
 */
#include "app/network_operations.hpp"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "../support/manual_timers.hpp"
#include "local_server.hpp"
#include "temp_data_home.hpp"
#include "util/task_pool.hpp"
#include "whisper_model_body.hpp"

namespace murvik {
namespace {

// Emitted events are stored under a mutex because emit can be called from task threads.
// run_on_main runs the function at once on the calling thread. run_after queues it on
// ManualTimers, which nothing in this file advances.
class RecordingApp : public AppHandle {
  public:
    void emit(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(event), payload);
    }
    AppWindow* window(std::string_view) override { return nullptr; }
    std::optional<MonitorInfo> primary_monitor() override { return std::nullopt; }
    void run_on_main(std::function<void()> fn) override { fn(); }
    void run_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
        timers.add(delay, std::move(fn));
    }
    // Any call to exit aborts, so a test that makes the app quit ends the whole run loudly instead
    // of passing.
    void exit(int) override { std::abort(); }

    ManualTimers timers;
    std::mutex mutex;
    std::vector<std::pair<std::string, nlohmann::json>> events;
};

// Runs a task command and waits for its single answer.
template <typename Start> CommandResult answer_of(Start start) {
    // The promise and the counter are shared so the callback stays valid even if it is called
    // after this function has given up on the timeout.
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto replies = std::make_shared<std::atomic<int>>(0);
    auto future = promise->get_future();
    start([promise, replies](CommandResult r) {
        // Only the first reply fulfils the promise, because a second set_value would throw; later
        // replies still raise the counter so the check below can see them.
        if (replies->fetch_add(1) == 0) promise->set_value(std::move(r));
    });
    // A reply that never comes becomes the error "no answer" after 20 seconds instead of hanging
    // the test.
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        return std::unexpected(std::string("no answer"));
    auto answer = future.get();
    EXPECT_EQ(replies->load(), 1);
    return answer;
}

class NetworkOperationsTest : public ::testing::Test {
  protected:
    // Member order matters: home is built first, so HOME and XDG_DATA_HOME already point at the
    // temp folder when ops is installed, and the folder is removed last, after ops and the server
    // are gone.
    test::TempDataHome home;
    test::LocalServer server;
    RecordingApp app;
    Operations ops;
    // Counts hits on the /files route, so a test can tell whether a download really went to the
    // network.
    int requests = 0;

    void SetUp() override {
        // The captured file name picks the fill byte: the tensor data is the first character of
        // the requested name, in a body of at least 300 * 1024 bytes.
        server.server.Get(R"(/files/(.+))",
                          [this](const httplib::Request& req, httplib::Response& res) {
                              ++requests;
                              res.set_content(
                                  test::whisper_model_body(300 * 1024, req.matches[1].str()[0]),
                                  "application/octet-stream");
                          });
        NetworkEndpoints endpoints;
        // Every catalogue entry is mapped by its filename to the local server, so no download
        // leaves the machine.
        endpoints.model_url = [this](const ModelInfo& info) {
            return server.url("/files/" + info.filename);
        };
        endpoints.polish.openai_base = server.url("/v1");
        install_network_operations(ops, app, endpoints);
    }
};

// Fresh home: the list matches the catalogue entry for entry, "small" is not downloaded yet, and
// an unknown name answers false rather than an error.
TEST_F(NetworkOperationsTest, ModelListAndDownloadedFlag) {
    auto list = ops.get_available_models();
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ((*list)[i], to_json(model_catalogue()[i]));
    // The result keeps the record's key order.
    EXPECT_TRUE((*list)[0].dump().starts_with(R"({"name":"base","display_name":)"))
        << (*list)[0].dump();

    EXPECT_EQ(ops.is_model_downloaded("small"), CommandResult(false));
    EXPECT_EQ(ops.is_model_downloaded("nope"), CommandResult(false));
}

// The first download answers the absolute path under the models folder and sends only
// download-progress events, the last one at 100 percent.
TEST_F(NetworkOperationsTest, DownloadSendsProgressAndAnswersThePath) {
    auto answer = answer_of([&](Reply r) { ops.download_model("small", r); });
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const auto expected_path = (home.models() / "ggml-small.bin").string();
    EXPECT_EQ(*answer, nlohmann::ordered_json(expected_path));
    EXPECT_EQ(ops.is_model_downloaded("small"), CommandResult(true));

    ASSERT_FALSE(app.events.empty());
    for (const auto& [name, payload] : app.events) {
        EXPECT_EQ(name, "download-progress");
        EXPECT_TRUE(payload.contains("percent") && payload.contains("downloaded_mb") &&
                    payload.contains("total_mb"))
            << payload.dump();
    }
    EXPECT_EQ(app.events.back().second["percent"], 100);

    // Already there: the same answer, nothing fetched, nothing sent.
    const auto events = app.events.size();
    auto again = answer_of([&](Reply r) { ops.download_model("small", r); });
    EXPECT_EQ(again, CommandResult(nlohmann::ordered_json(expected_path)));
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(app.events.size(), events);
}

// Both inputs are refused before any request: model lookup is case-sensitive ("Small" is not
// "small"), and a key made only of a space counts as no key.
TEST_F(NetworkOperationsTest, FailuresAnswerTheOperationsText) {
    EXPECT_EQ(answer_of([&](Reply r) { ops.download_model("Small", r); }),
              CommandResult(std::unexpected(std::string("Unknown model: Small"))));
    EXPECT_EQ(answer_of([&](Reply r) { ops.test_ai_polish("openai", " ", "m", r); }),
              CommandResult(std::unexpected(std::string("No API key set for AI polish"))));
    EXPECT_EQ(requests, 0);
}

// The server answers " OK\n" and the command answers "OK", so the reply text comes back trimmed;
// the request must carry "ping" as its message content.
TEST_F(NetworkOperationsTest, ConnectivityTestAnswersTheReply) {
    std::string body;
    server.server.Post(
        "/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
            body = req.body;
            res.set_content(R"({"choices":[{"message":{"content":" OK\n"}}]})", "application/json");
        });
    auto answer = answer_of([&](Reply r) { ops.test_ai_polish("openai", "sk-1", "gpt-x", r); });
    EXPECT_EQ(answer, CommandResult(nlohmann::ordered_json("OK")));
    EXPECT_NE(body.find("\"content\":\"ping\""), std::string::npos) << body;
}

// Downloads that stall hold none of the task workers: the dictation's and the settings'
// task commands still get their answers, as the dispatcher runs them.
TEST_F(NetworkOperationsTest, StalledDownloadsNeverStarveOtherTasks) {
    // Shared with the server's handlers, which may still run after this test's body.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    // Each /stall request blocks on the gate and only then sends a small model of at least 1024
    // bytes.
    server.server.Get("/stall", [gate](const httplib::Request&, httplib::Response& res) {
        {
            std::unique_lock lock(gate->m);
            gate->cv.wait(lock, [&] { return gate->open; });
        }
        res.set_content(test::whisper_model_body(1024), "application/octet-stream");
    });
    server.server.Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"choices":[{"message":{"content":"OK"}}]})", "application/json");
    });
    // A second Operations whose every model points at /stall, so all of its downloads hang until
    // the gate opens.
    Operations stalled;
    NetworkEndpoints endpoints;
    endpoints.model_url = [this](const ModelInfo&) { return server.url("/stall"); };
    endpoints.polish.openai_base = server.url("/v1");
    install_network_operations(stalled, app, endpoints);

    // More downloads than there are task workers, each started as the dispatcher does.
    constexpr int kDownloads = 24;
    std::vector<std::future<CommandResult>> downloads;
    // The loop cycles through the four catalogue names (i % 4), so each model is requested six
    // times at once; each reply fulfils its own promise.
    for (int i = 0; i < kDownloads; ++i) {
        auto promise = std::make_shared<std::promise<CommandResult>>();
        downloads.push_back(promise->get_future());
        const std::string name = model_catalogue()[i % 4].name;
        task_pool().post([&stalled, name, promise] {
            stalled.download_model(name, [promise](CommandResult r) { promise->set_value(std::move(r)); });
        });
    }
    // The polish check is posted to the same pool while every download is blocked. If the
    // downloads held all the workers, answer_of would time out with "no answer".
    auto polish = answer_of([&](Reply r) {
        task_pool().post([&stalled, r = std::move(r)] { stalled.test_ai_polish("openai", "sk-1", "m", r); });
    });
    {
        // The gate opens only after the polish has answered, which shows that answer did not
        // depend on any download finishing.
        std::lock_guard lock(gate->m);
        gate->open = true;
    }
    gate->cv.notify_all();
    EXPECT_EQ(polish, CommandResult(nlohmann::ordered_json("OK")));
    for (auto& d : downloads) {
        // Once released, every download must finish within 60 seconds and succeed.
        ASSERT_EQ(d.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_TRUE(d.get().has_value());
    }
}

} // namespace
} // namespace murvik
