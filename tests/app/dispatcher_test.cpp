/*
 * Tests how Dispatcher maps a command name to its entry in Operations, decodes the JSON arguments
 * into typed parameters, and answers each call exactly once through a reply callback.
 * recording_operations uses the MURVIK_COMMANDS list to fill every entry with a Recorder hook.
 * Each hook stores its command's name and its decoded arguments, so a test can see whether the
 * operation ran and what it received. The invoke helper turns the callback into a promise, waits
 * for the answer and notes which thread gave it. Together the tests cover the decoding rules for
 * each argument type, names outside the command set, missing and throwing operations, which thread
 * answers, and that the set matches what the page's scripts call.
 */
#include "app/dispatcher.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace murvik {
namespace {

using nlohmann::json;

// Operations that record what they were called with, as a JSON array of the decoded
// arguments (null for an empty optional).
struct Recorder {
    // The mutex guards calls and last_args, because task commands record from a worker thread.
    std::mutex mutex;
    std::vector<std::string> calls;
    json last_args;

    // A success with the text "ok" is returned for every command, so the tests check what was
    // received, not what was returned.
    CommandResult record(std::string name, json args) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(name));
        last_args = std::move(args);
        return json("ok");
    }
};

// What an operation received, as JSON: null for an empty optional, the hotkey and the AI model
// for the settings.
json recorded(const std::string& v) {
    return v;
}
json recorded(std::int64_t v) {
    return v;
}
json recorded(const std::optional<std::string>& v) {
    return v ? json(*v) : json(nullptr);
}
// Only two fields of Settings are recorded. A save_settings case therefore shows whether the
// strict decoder ran: a field the input left out still comes through with a value.
json recorded(const Settings& s) {
    return json::array({s.hotkey, s.ai_model});
}

// R and Args are deduced from the member's std::function type, so one template covers every
// Operations entry. A member returning void takes a Reply as its last parameter. For example,
// start_recording(lang, mode, reply) gives n = 2, records [lang, mode] and passes the result of
// record to the reply.
template <typename R, typename... Args>
void record_into(std::function<R(Args...)>& member, std::string name, Recorder& r) {
    if constexpr (std::is_void_v<R>) {
        // The reply comes last.
        member = [&r, name](Args... args) {
            // forward_as_tuple only holds references to the parameters. These stay valid because
            // the tuple is used within the same call.
            auto all = std::forward_as_tuple(args...);
            constexpr std::size_t n = sizeof...(Args) - 1;
            // The index pack runs from 0 to n - 1, which leaves the trailing reply out of the
            // recorded array.
            json values = [&]<std::size_t... I>(std::index_sequence<I...>) {
                return json::array({recorded(std::get<I>(all))...});
            }(std::make_index_sequence<n>{});
            // The reply is called at once, on whichever thread the dispatcher runs the operation.
            std::get<n>(all)(r.record(name, std::move(values)));
        };
    } else {
        member = [&r, name](Args... args) {
            return r.record(name, json::array({recorded(args)...}));
        };
    }
}

// Each operation records its own command's name with the arguments it received.
Operations recording_operations(Recorder& r) {
    Operations o;
// #name turns the member's name into the recorded text, and the tests compare that text with the
// command name given to invoke.
#define MURVIK_RECORD(name, ...) record_into(o.name, #name, r);
    MURVIK_COMMANDS(MURVIK_RECORD)
#undef MURVIK_RECORD
    return o;
}

// known is invoke's return value. thread is the thread that called the reply, and it is set only
// when the command was known.
struct Answer {
    bool known = false;
    CommandResult result;
    std::thread::id thread;
};

// Invokes with the raw JSON text the page would send, and waits for the one answer.
Answer invoke(const Dispatcher& d, std::string_view command, std::string_view args_text) {
    // The callback may be copied and run on a worker after invoke returns, so the promise is
    // shared between the callback and this frame. A second answer would make set_value throw
    // std::future_error.
    auto promise = std::make_shared<std::promise<std::pair<CommandResult, std::thread::id>>>();
    auto future = promise->get_future();
    Answer answer;
    answer.known = d.invoke(command, json::parse(args_text), [promise](CommandResult r) {
        promise->set_value({std::move(r), std::this_thread::get_id()});
    });
    // An unknown command gets no reply, so nothing is waited for.
    if (!answer.known) return answer;
    // A reply that is not ready within ten seconds is reported as a failure for this command.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << command;
    auto [result, thread] = future.get();
    answer.result = std::move(result);
    answer.thread = thread;
    return answer;
}

struct DecodeCase {
    std::string_view command;
    std::string_view args;
    // On success: the decoded arguments the operation received. On failure: a part of the error.
    std::string_view expected;
    bool ok;
};

class DispatcherDecoding : public testing::TestWithParam<DecodeCase> {};

// A fresh recorder and dispatcher are made for each case, so calls holds at most this invoke. On
// failure, the error has to name both the command and the expected fragment, and the operation
// must not have run.
TEST_P(DispatcherDecoding, DecodesOrRejectsBeforeTheOperationRuns) {
    const DecodeCase& c = GetParam();
    Recorder recorder;
    Dispatcher dispatcher(recording_operations(recorder));
    Answer answer = invoke(dispatcher, c.command, c.args);
    ASSERT_TRUE(answer.known);
    if (c.ok) {
        ASSERT_TRUE(answer.result.has_value()) << answer.result.error();
        ASSERT_EQ(recorder.calls, std::vector<std::string>{std::string(c.command)});
        EXPECT_EQ(recorder.last_args, json::parse(c.expected));
    } else {
        ASSERT_FALSE(answer.result.has_value());
        EXPECT_NE(answer.result.error().find(c.expected), std::string::npos)
            << answer.result.error();
        EXPECT_NE(answer.result.error().find(c.command), std::string::npos)
            << answer.result.error();
        EXPECT_TRUE(recorder.calls.empty()) << "the operation ran";
    }
}

// The decoding rules covered are these. Integers must be whole JSON numbers within the signed
// 64-bit range, so 3.0, 1e0, "3" and out-of-range values are refused. An absent or null optional
// takes its default, such as limit 10 for get_transcript_history or 500 for
// search_transcript_history. Texts pass through with their spacing intact. Arguments are checked
// in order, so a bad first argument is reported before a missing later one.
INSTANTIATE_TEST_SUITE_P(
    Arguments, DispatcherDecoding,
    testing::Values(
        // integers: only a number without fraction or exponent within the signed 64-bit range
        DecodeCase{"remove_vocabulary", R"({"id": 3})", "[3]", true},
        DecodeCase{"remove_vocabulary", R"({"id": -7})", "[-7]", true},
        DecodeCase{"remove_vocabulary", R"({"id": 9223372036854775807})", "[9223372036854775807]",
                   true},
        DecodeCase{"remove_vocabulary", R"({"id": -9223372036854775808})", "[-9223372036854775808]",
                   true},
        DecodeCase{"remove_vocabulary", R"({"id": 3.0})", "`id`", false},
        DecodeCase{"remove_vocabulary", R"({"id": 1e0})", "`id`", false},
        DecodeCase{"remove_vocabulary", R"({"id": "3"})", "`id`", false},
        DecodeCase{"remove_vocabulary", R"({"id": 9223372036854775808})", "`id`", false},
        DecodeCase{"remove_vocabulary", R"({"id": -9223372036854775809})", "`id`", false},
        DecodeCase{"remove_vocabulary", R"({"id": null})", "`id`", false},
        DecodeCase{"remove_vocabulary", R"({})", "Missing argument `id`", false},
        // optional integers: absent and null mean the default; any integer goes through
        DecodeCase{"get_transcript_history", R"({})", "[10]", true},
        DecodeCase{"get_transcript_history", R"({"limit": null})", "[10]", true},
        DecodeCase{"get_transcript_history", R"({"limit": 8})", "[8]", true},
        DecodeCase{"get_transcript_history", R"({"limit": 0})", "[0]", true},
        DecodeCase{"get_transcript_history", R"({"limit": -1})", "[-1]", true},
        DecodeCase{"get_transcript_history", R"({"limit": 2.5})", "`limit`", false},
        DecodeCase{"search_transcript_history", R"({"query": "ab"})", R"(["ab", 500])", true},
        DecodeCase{"search_transcript_history", R"({"query": "ab", "limit": 3})", R"(["ab", 3])",
                   true},
        DecodeCase{"search_transcript_history", R"({"limit": 3})", "Missing argument `query`",
                   false},
        // texts pass unchanged; a number or null is no text
        DecodeCase{"copy_to_clipboard", R"({"text": "  spaced \u00e9 "})",
                   R"(["  spaced \u00e9 "])", true},
        DecodeCase{"auto_paste", R"({"text": 5})", "`text`", false},
        DecodeCase{"load_model", R"({"name": null})", "`name`", false},
        DecodeCase{"start_recording", R"({"lang": "en", "mode": "email"})", R"(["en", "email"])",
                   true},
        DecodeCase{"start_recording", R"({"lang": "en"})", "Missing argument `mode`", false},
        // optional texts
        DecodeCase{"get_vocabulary", R"({})", "[null]", true},
        DecodeCase{"get_vocabulary", R"({"mode": null})", "[null]", true},
        DecodeCase{"get_vocabulary", R"({"mode": "code"})", R"(["code"])", true},
        DecodeCase{"get_vocabulary", R"({"mode": 1})", "`mode`", false},
        DecodeCase{"export_transcript_history", R"({"day": null})", "[null]", true},
        DecodeCase{"export_transcript_history", R"({"day": "2026-01-02"})", R"(["2026-01-02"])",
                   true},
        // arguments are taken in order; the first bad one ends the invoke
        DecodeCase{"add_vocabulary", R"({"wrong": "teh", "correct": "the"})",
                   R"(["teh", "the", null])", true},
        DecodeCase{"add_vocabulary", R"({"wrong": 1})", "`wrong`", false},
        DecodeCase{"add_vocabulary", R"({"wrong": "a", "mode": 1})", "Missing argument `correct`",
                   false},
        // settings go through the strict settings decoder
        DecodeCase{"save_settings", R"({"newSettings": {"language": "auto", "mode": "dictate",
             "hotkey": "Alt+K", "model": "base", "auto_paste": true, "theme": "dark",
             "start_minimized": false}})",
                   R"([["Alt+K", "llama-3.3-70b-versatile"]])", true},
        DecodeCase{"save_settings", R"({"newSettings": {"language": "auto", "mode": "dictate"}})",
                   "Invalid argument `newSettings`", false},
        DecodeCase{"save_settings", R"({})", "Missing argument `newSettings`", false},
        // task commands decode on the worker, with the same texts
        DecodeCase{"download_model", R"({"name": "base"})", R"(["base"])", true},
        DecodeCase{"download_model", R"({})", "Missing argument `name`", false},
        DecodeCase{"test_ai_polish", R"({"provider": "groq", "apiKey": "k", "model": "m"})",
                   R"(["groq", "k", "m"])", true},
        DecodeCase{"test_ai_polish", R"({"provider": "groq", "model": "m"})",
                   "Missing argument `apiKey`", false}));

TEST(Dispatcher, DeclinesNamesOutsideTheCommandSet) {
    Recorder recorder;
    Dispatcher dispatcher(recording_operations(recorder));
    bool answered = false;
    for (std::string_view name :
         {"Get_Settings", "get_settings ", "", "plugin:app|version", "unknown"}) {
        // A false return means the command was declined. The callback must never run and no
        // operation may be called.
        EXPECT_FALSE(dispatcher.invoke(name, json::object(), [&](CommandResult) {
            answered = true;
        })) << name;
    }
    EXPECT_FALSE(answered);
    EXPECT_TRUE(recorder.calls.empty());
}

// The page is the one caller: the names it invokes are the command set, so a command dropped
// or misspelt on either side fails here, not in the window.
TEST(Dispatcher, TheCommandSetIsWhatThePageInvokes) {
    std::set<std::string> page;
    // Only names written literally, in lower case with underscores, as the first argument of
    // invoke(" are picked up.
    const std::regex call(R"re(invoke\("([a-z_]+)")re");
    for (const char* folder : {"ui/src", "ui/views"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(
                 std::filesystem::path(MURVIK_SOURCE_DIR) / folder)) {
            auto ext = entry.path().extension();
            // Only .js and .jsx files are scanned. Other files in the folders are skipped.
            if (ext != ".js" && ext != ".jsx") continue;
            std::ifstream in(entry.path());
            std::string source{std::istreambuf_iterator<char>(in), {}};
            for (std::sregex_iterator m(source.begin(), source.end(), call), end; m != end; ++m)
                page.insert((*m)[1].str());
        }
    }
    // If no name were found, a scan that matched nothing could only pass by comparing two empty
    // sets, so an empty page set fails here first.
    ASSERT_FALSE(page.empty());
    std::set<std::string> table;
    for (std::string_view name : Dispatcher::command_names())
        table.insert(std::string(name));
    // The set drops repeated names, so its size equals the list's size only when every name
    // appears once.
    EXPECT_EQ(table.size(), Dispatcher::command_names().size()) << "a name is in the table twice";
    EXPECT_EQ(page, table);
}

TEST(Dispatcher, EveryCommandRunsItsOwnOperation) {
    // Arguments that decode for every command.
    const char* args = R"({"newSettings": {"language": "auto", "mode": "dictate", "hotkey": "K",
        "model": "base", "auto_paste": true, "theme": "dark", "start_minimized": false},
        "name": "base", "lang": "en", "mode": "dictate", "text": "t", "query": "q", "wrong": "w",
        "correct": "c", "id": 1, "provider": "groq", "apiKey": "k", "model": "m"})";
    for (std::string_view name : Dispatcher::command_names()) {
        Recorder recorder;
        // A new recorder is made for each command, so calls must hold exactly that command's own
        // name and nothing else.
        Dispatcher dispatcher(recording_operations(recorder));
        Answer answer = invoke(dispatcher, name, args);
        ASSERT_TRUE(answer.known) << name;
        ASSERT_TRUE(answer.result.has_value()) << name << ": " << answer.result.error();
        EXPECT_EQ(recorder.calls, std::vector<std::string>{std::string(name)});
    }
}

TEST(Dispatcher, EveryCommandAnswersOnceEvenWhenItsOperationIsMissing) {
    // Every std::function in Operations is empty here.
    Dispatcher empty{Operations{}};
    // Arguments that decode for every command, so each reaches its (missing) operation.
    const char* args = R"({"newSettings": {"language": "auto", "mode": "dictate", "hotkey": "K",
        "model": "base", "auto_paste": true, "theme": "dark", "start_minimized": false},
        "name": "base", "lang": "en", "mode": "dictate", "text": "t", "query": "q", "wrong": "w",
        "correct": "c", "id": 1, "provider": "groq", "apiKey": "k", "model": "m"})";
    for (std::string_view name : Dispatcher::command_names()) {
        Answer answer = invoke(empty, name, args);
        ASSERT_TRUE(answer.known) << name;
        ASSERT_FALSE(answer.result.has_value()) << name;
        // An empty operation is never called. The dispatcher answers with this exact text, which
        // names the command.
        EXPECT_EQ(answer.result.error(),
                  "Command '" + std::string(name) + "' is not available in this build");
    }
}

TEST(Dispatcher, TaskCommandsAnswerFromAWorkerAndMainCommandsInline) {
    Recorder recorder;
    Dispatcher dispatcher(recording_operations(recorder));
    // The history lists can be large: they too are built off the caller's thread.
    for (std::string_view name : {"stop_recording", "download_model", "test_ai_polish",
                                  "get_transcript_history", "search_transcript_history"}) {
        // A single args object supplies the arguments all five commands need.
        Answer answer = invoke(dispatcher, name,
                               R"({"name": "x", "provider": "p", "apiKey": "k", "model": "m",)"
                               R"( "query": "q"})");
        ASSERT_TRUE(answer.result.has_value()) << name;
        EXPECT_NE(answer.thread, std::this_thread::get_id()) << name;
    }
    Answer inline_answer = invoke(dispatcher, "get_modes", "{}");
    EXPECT_EQ(inline_answer.thread, std::this_thread::get_id());
}

TEST(Dispatcher, ArgumentsAreCheckedEvenWhenTheOperationIsMissing) {
    Dispatcher empty{Operations{}};
    // Decoding comes before the check for a missing operation. The error therefore names `id`, not
    // the missing operation.
    Answer answer = invoke(empty, "remove_vocabulary", R"({"id": "3"})");
    ASSERT_FALSE(answer.result.has_value());
    EXPECT_NE(answer.result.error().find("`id`"), std::string::npos) << answer.result.error();
}

TEST(Dispatcher, OperationFailuresAndThrowsBecomeRejections) {
    Operations ops;
    // An error the operation gives through its reply reaches the page word for word.
    ops.load_model = [](std::string, Reply reply) {
        reply(std::unexpected(std::string("Model file not found")));
    };
    ops.list_gpu_devices = [](Reply) { throw std::runtime_error("no back end"); };
    ops.clear_transcript_history = []() -> CommandResult { throw std::runtime_error("disk gone"); };
    ops.stop_recording = [](Reply) { throw std::runtime_error("late"); };
    Dispatcher dispatcher(std::move(ops));

    Answer failed = invoke(dispatcher, "load_model", R"({"name": "base"})");
    ASSERT_FALSE(failed.result.has_value());
    EXPECT_EQ(failed.result.error(), "Model file not found");

    // The three commands cover three shapes: one that returns its result, one answered from a
    // worker, and one that takes a reply and starts inline. In each, a throw becomes a rejection
    // whose text contains "failed".
    for (std::string_view name : {"clear_transcript_history", "stop_recording", "list_gpu_devices"}) {
        Answer thrown = invoke(dispatcher, name, "{}");
        ASSERT_FALSE(thrown.result.has_value()) << name;
        EXPECT_NE(thrown.result.error().find("failed"), std::string::npos) << thrown.result.error();
    }
}

// The commands whose work waits for the engine or a device: started on the caller's (main)
// thread in the order of the calls, answered later from the thread that ends the work.
TEST(Dispatcher, WaitingCommandsStartInlineInCallOrderAndAnswerWhenTheWorkEnds) {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::thread::id>> started;
    std::vector<Reply> held;
    // The reply is kept, not called, so each answer stays pending. The name and thread are stored
    // in the order the operations start.
    auto hold = [&](std::string name, Reply reply) {
        std::lock_guard lock(mutex);
        started.emplace_back(std::move(name), std::this_thread::get_id());
        held.push_back(std::move(reply));
    };
    Operations ops;
    ops.load_model = [&](std::string, Reply reply) { hold("load_model", std::move(reply)); };
    ops.is_transcription_ready = [&](Reply reply) { hold("is_transcription_ready", std::move(reply)); };
    ops.list_gpu_devices = [&](Reply reply) { hold("list_gpu_devices", std::move(reply)); };
    ops.save_settings = [&](Settings, Reply reply) { hold("save_settings", std::move(reply)); };
    ops.start_recording = [&](std::string, std::string, Reply reply) {
        hold("start_recording", std::move(reply));
    };
    ops.auto_paste = [&](std::string, Reply reply) { hold("auto_paste", std::move(reply)); };
    ops.copy_to_clipboard = [&](std::string, Reply reply) {
        hold("copy_to_clipboard", std::move(reply));
    };
    Dispatcher dispatcher(std::move(ops));
    const char* args = R"({"newSettings": {"language": "auto", "mode": "dictate", "hotkey": "K",
        "model": "base", "auto_paste": true, "theme": "dark", "start_minimized": false},
        "name": "base", "lang": "en", "mode": "dictate", "text": "t"})";
    const std::vector<std::string> names = {"load_model",      "is_transcription_ready",
                                            "list_gpu_devices", "save_settings",
                                            "start_recording", "auto_paste",
                                            "copy_to_clipboard"};
    std::vector<std::future<CommandResult>> answers;
    for (const std::string& name : names) {
        auto answer = std::make_shared<std::promise<CommandResult>>();
        answers.push_back(answer->get_future());
        ASSERT_TRUE(dispatcher.invoke(name, json::parse(args), [answer](CommandResult r) {
            answer->set_value(std::move(r));
        }));
    }
    // invoke starts these operations before returning, so all seven have started by the time the
    // loop ends, with nothing waited for.
    ASSERT_EQ(started.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(started[i].first, names[i]);
        EXPECT_EQ(started[i].second, std::this_thread::get_id()) << names[i];
        // A zero wait only polls the future, so a pending answer shows up as a timeout.
        EXPECT_EQ(answers[i].wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << names[i] << " answered before its work ended";
    }
    // The replies are called from another thread. Each answer arrives whenever its reply is
    // called, on whichever thread calls it.
    std::thread worker([&] {
        for (Reply& reply : held)
            reply(json(true));
    });
    worker.join();
    for (auto& answer : answers)
        EXPECT_EQ(answer.get().value(), json(true));
}

} // namespace
} // namespace murvik
