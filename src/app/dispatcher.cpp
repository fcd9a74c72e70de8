/*
 * Turns a command name and its JSON arguments into a call on one Operations member, and delivers
 * exactly one answer. A compile-time table built from the MURVIK_COMMANDS list holds, for each
 * command, its name, where it runs, and a function that decodes the typed arguments in order
 * before calling the member. The constructor replaces every empty member with a stub that answers
 * "not available", so invoke never calls an empty function. invoke finds the entry by name, runs
 * it inline, on a worker, or as a task that takes a reply, and turns thrown exceptions into error
 * answers.
 */
#include "app/dispatcher.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <tuple>
#include <type_traits>

#include "util/task_pool.hpp"

#ifdef MURVIK_TEST_BUILD
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#endif

namespace murvik {
namespace {

// Arguments keep the key order of the message, so that a record decodes in the order of its
// text.
using json = nlohmann::ordered_json;

template <typename T> using Decoded = std::expected<T, std::string>;

// Names the kind of a JSON value for error messages. Signed and unsigned integers read the same,
// so the wording does not depend on how the parser stored a number.
std::string describe(const json& value) {
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return "an integer";
    case json::value_t::number_float:
        return "a number with a fraction or an exponent";
    case json::value_t::string:
        return "a string";
    case json::value_t::array:
        return "an array";
    case json::value_t::object:
        return "an object";
    default:
        return "a value of another kind";
    }
}

std::string missing(std::string_view key, std::string_view command) {
    return "Missing argument `" + std::string(key) + "` for command `" + std::string(command) + "`";
}

std::string invalid(std::string_view key, std::string_view command, std::string_view reason) {
    return "Invalid argument `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

// The value under `key`, or nullptr when the key is absent or null (both mean "none").
const json* lookup(const json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return nullptr;
    return &*it;
}

// An absent or null key gives nullopt. A present value of another kind is an error, not ignored:
// {"language": 5} yields "Invalid argument `language` for command `x`: expected a string, found an
// integer".
Decoded<std::optional<std::string>> optional_text(const json& args, std::string_view key,
                                                  std::string_view command) {
    const json* value = lookup(args, key);
    if (!value) return std::nullopt;
    if (!value->is_string())
        return std::unexpected(
            invalid(key, command, "expected a string, found " + describe(*value)));
    return value->get<std::string>();
}

Decoded<std::string> text(const json& args, std::string_view key, std::string_view command) {
    // Unlike optional_text, a null here counts as present. {"text": null} is reported as invalid
    // ("found null") rather than missing, and arguments that are not an object report every key as
    // missing.
    auto it = args.is_object() ? args.find(key) : args.end();
    if (!args.is_object() || it == args.end()) return std::unexpected(missing(key, command));
    if (!it->is_string())
        return std::unexpected(invalid(key, command, "expected a string, found " + describe(*it)));
    return it->get<std::string>();
}

// Only a number written without a fraction or an exponent that fits a signed 64-bit integer.
Decoded<std::int64_t> integer_value(const json& value, std::string_view key,
                                    std::string_view command) {
    // The parser stores non-negative literals as unsigned. So 9223372036854775807 converts, while
    // 9223372036854775808 arrives here and is refused. A float such as 3.0 is refused too, even
    // though its value is whole.
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::unexpected(
                invalid(key, command, "the integer is beyond the signed 64-bit range"));
        }
        return static_cast<std::int64_t>(v);
    }
    // Integers stored as signed are negative literals, and they always fit.
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::unexpected(invalid(key, command, "expected an integer, found " + describe(value)));
}

Decoded<std::int64_t> integer(const json& args, std::string_view key, std::string_view command) {
    auto it = args.is_object() ? args.find(key) : args.end();
    if (!args.is_object() || it == args.end()) return std::unexpected(missing(key, command));
    return integer_value(*it, key, command);
}

Decoded<std::int64_t> optional_integer(const json& args, std::string_view key,
                                       std::string_view command, std::int64_t fallback) {
    // An absent or null key yields the fallback with no check; any value that is present must pass
    // integer_value.
    const json* value = lookup(args, key);
    if (!value) return fallback;
    return integer_value(*value, key, command);
}

Decoded<Settings> settings(const json& args, std::string_view key, std::string_view command) {
    auto it = args.is_object() ? args.find(key) : args.end();
    if (!args.is_object() || it == args.end()) return std::unexpected(missing(key, command));
    // settings_from_json decodes the nested record as a whole. Its error text is wrapped with the
    // key and the command name.
    auto decoded = settings_from_json(*it);
    if (!decoded) return std::unexpected(invalid(key, command, decoded.error()));
    return std::move(*decoded);
}

std::string unavailable(std::string_view command) {
    return "Command '" + std::string(command) + "' is not available in this build";
}

// One decoder for each kind of argument in the command table.
template <arg::Key K>
Decoded<std::string> decode(std::type_identity<arg::Text<K>>, const json& args,
                            std::string_view command) {
    // Each overload is picked by the argument's table type through std::type_identity, which
    // carries the type without making a value. The key K is a compile-time value read with view().
    return text(args, K.view(), command);
}
template <arg::Key K>
Decoded<std::optional<std::string>> decode(std::type_identity<arg::OptionalText<K>>,
                                           const json& args, std::string_view command) {
    return optional_text(args, K.view(), command);
}
template <arg::Key K>
Decoded<std::int64_t> decode(std::type_identity<arg::Integer<K>>, const json& args,
                             std::string_view command) {
    return integer(args, K.view(), command);
}
template <arg::Key K, std::int64_t Fallback>
Decoded<std::int64_t> decode(std::type_identity<arg::OptionalInteger<K, Fallback>>,
                             const json& args, std::string_view command) {
    return optional_integer(args, K.view(), command, Fallback);
}
template <arg::Key K>
Decoded<Settings> decode(std::type_identity<arg::SettingsRecord<K>>, const json& args,
                         std::string_view command) {
    return settings(args, K.view(), command);
}

// Decodes the arguments in order and hands their values to `run`; the first one that does
// not decode goes to `fail` instead, and the rest are not looked at.
template <typename... A> struct DecodeThen;
template <> struct DecodeThen<> {
    template <typename Run, typename Fail, typename... V>
    static auto call(const json&, std::string_view, Run& run, Fail&, V&&... values) {
        // With no types left, run receives every decoded value in table order.
        return run(std::forward<V>(values)...);
    }
};
template <typename First, typename... Rest> struct DecodeThen<First, Rest...> {
    template <typename Run, typename Fail, typename... V>
    static auto call(const json& args, std::string_view command, Run& run, Fail& fail,
                     V&&... values) {
        // Each step decodes one argument, adds it to the values passed on, and recurses over the
        // remaining types. For example, with Text for lang and Text for mode, if mode is missing
        // then fail gets the mode error and run is never called.
        auto value = decode(std::type_identity<First>{}, args, command);
        if (!value) return fail(std::move(value).error());
        return DecodeThen<Rest...>::call(args, command, run, fail, std::forward<V>(values)...,
                                         std::move(*value));
    }
};

using MainCommand = CommandResult (*)(const Operations&, const json&, std::string_view);
using TaskCommand = void (*)(const Operations&, const json&, std::string_view, Reply);
using FillMissing = void (*)(Operations&, std::string_view);

// One table entry. command() sets main for kinds that answer inline and task for the others, and
// it always sets fill_missing.
struct Command {
    std::string_view name;
    Runs runs;
    MainCommand main = nullptr; // main and on_worker
    TaskCommand task = nullptr; // starts_on_main and task
    FillMissing fill_missing = nullptr;
};

// A command whose unit is not part of the build still decodes its arguments, then answers
// that it is not available.
template <typename R, typename... Args>
void fill_missing(std::function<R(Args...)>& member, std::string_view name) {
    // A member the caller already set is left alone; only empty members get the stub.
    if (member) return;
    std::string text = unavailable(name);
    if constexpr (std::is_same_v<R, void>) {
        member = [text](Args... args) {
            // Void operations take their Reply as the last parameter, so the stub picks the last
            // argument and answers through it.
            auto reply = std::get<sizeof...(Args) - 1>(std::forward_as_tuple(args...));
            reply(std::unexpected(text));
        };
    } else {
        // Operations that return a value answer by returning the error.
        member = [text](Args...) -> R { return std::unexpected(text); };
    }
}

template <auto Member, Runs R, typename... A> constexpr Command command(std::string_view name) {
    Command c{name, R};
    if constexpr (answers_inline(R)) {
        // These lambdas capture nothing, so they convert to the plain MainCommand and TaskCommand
        // function pointers, and the table can be constexpr.
        c.main = [](const Operations& o, const json& args, std::string_view name) {
            auto run = [&o](auto&&... values) -> CommandResult {
                return (o.*Member)(std::forward<decltype(values)>(values)...);
            };
            auto fail = [](std::string error) -> CommandResult {
                return std::unexpected(std::move(error));
            };
            return DecodeThen<A...>::call(args, name, run, fail);
        };
    } else {
        c.task = [](const Operations& o, const json& args, std::string_view name, Reply reply) {
            auto run = [&o, &reply](auto&&... values) {
                (o.*Member)(std::forward<decltype(values)>(values)..., std::move(reply));
            };
            // A decoding failure answers through the reply directly, and the member is never
            // called.
            auto fail = [&reply](std::string error) { reply(std::unexpected(std::move(error))); };
            DecodeThen<A...>::call(args, name, run, fail);
        };
    }
    c.fill_missing = [](Operations& o, std::string_view name) { fill_missing(o.*Member, name); };
    return c;
}

// Each MURVIK_COMMANDS entry is (name, runs, argument types...). __VA_OPT__ drops the comma for
// commands with no arguments, and #name makes the command string spell the member name exactly.
#define MURVIK_COMMAND_ENTRY(name, runs, ...)                                                      \
    command<&Operations::name, Runs::runs __VA_OPT__(, ) __VA_ARGS__>(#name),
constexpr auto kCommands = std::to_array<Command>({MURVIK_COMMANDS(MURVIK_COMMAND_ENTRY)});
#undef MURVIK_COMMAND_ENTRY

// Copied out once into static storage, so command_names can return a span over it.
const auto kNames = [] {
    std::array<std::string_view, kCommands.size()> names{};
    for (std::size_t i = 0; i < kCommands.size(); ++i)
        names[i] = kCommands[i].name;
    return names;
}();

std::string failure(std::string_view command, const char* what) {
    return "Command " + std::string(command) + " failed: " + what;
}

} // namespace

#ifdef MURVIK_TEST_BUILD
namespace {

// Test build only: while the file named by MURVIK_TEST_SETTINGS_ANSWER_GATE (read once)
// exists, the answer to get_settings waits, so that a test can see what the window does
// before it has its settings. The answer is made at once and only its sending waits.
const std::optional<std::filesystem::path>& settings_answer_gate() {
    static const std::optional<std::filesystem::path> gate =
        []() -> std::optional<std::filesystem::path> {
        const char* value = std::getenv("MURVIK_TEST_SETTINGS_ANSWER_GATE");
        if (value == nullptr || *value == '\0') return std::nullopt;
        return std::filesystem::path(value);
    }();
    return gate;
}

// Checks every 20 ms on the task pool until the gate file is gone, then sends the result computed
// earlier. An error from exists counts as gone, so the answer is then sent.
void answer_once_open(const std::filesystem::path& gate, Reply reply, CommandResult result) {
    std::error_code ec;
    if (!std::filesystem::exists(gate, ec)) {
        reply(std::move(result));
        return;
    }
    task_pool().post_after(std::chrono::milliseconds(20), [gate, reply, result]() mutable {
        answer_once_open(gate, std::move(reply), std::move(result));
    });
}

} // namespace
#endif

// Every table entry fills its own member if it is empty, so after construction all members are
// callable.
Dispatcher::Dispatcher(Operations operations) : ops_(std::move(operations)) {
    for (const Command& c : kCommands)
        c.fill_missing(ops_, c.name);
}

std::span<const std::string_view> Dispatcher::command_names() {
    return kNames;
}

bool Dispatcher::invoke(std::string_view command, const nlohmann::ordered_json& args,
                        Reply reply) const {
    const Command* found = nullptr;
    // The name must match exactly, case included; a name outside the table returns false before
    // anything runs.
    for (const Command& c : kCommands) {
        if (c.name == command) found = &c;
    }
    if (!found) return false;
    // Exceptions from decoding or from the member become the error answer "Command x failed:
    // what". Only std::exception and its subclasses are caught.
    auto run_main = [this, found](const json& a) -> CommandResult {
        try {
            return found->main(ops_, a, found->name);
        } catch (const std::exception& e) {
            return std::unexpected(failure(found->name, e.what()));
        }
    };
    if (found->runs == Runs::main) {
#ifdef MURVIK_TEST_BUILD
        // Only get_settings is held, and only while the gate file exists at the moment of the
        // call.
        if (const auto& gate = settings_answer_gate(); gate && command == "get_settings") {
            std::error_code ec;
            if (std::filesystem::exists(*gate, ec)) {
                std::fputs("[murvik] test: settings answer held\n", stderr);
                std::fflush(stderr);
                answer_once_open(*gate, std::move(reply), run_main(args));
                return true;
            }
        }
#endif
        reply(run_main(args));
        return true;
    }
    if (found->runs == Runs::on_worker) {
        // The worker gets its own copy of the arguments, because the caller's object need not
        // outlive invoke.
        task_pool().post(
            [run_main, args = json(args), reply = std::move(reply)] { reply(run_main(args)); });
        return true;
    }
    auto run_task = [this, found](const json& a, Reply reply) {
        // One answer only: an operation that throws after it has answered is not answered twice.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        // once is a copyable Reply that shares the flag. The operation may keep copies, and the
        // first call through any copy is the only one delivered.
        Reply once = [answered, reply = std::move(reply)](CommandResult result) {
            if (!answered->exchange(true)) reply(std::move(result));
        };
        try {
            found->task(ops_, a, found->name, once);
        } catch (const std::exception& e) {
            // If the operation had already answered before it threw, once drops this error.
            once(std::unexpected(failure(found->name, e.what())));
        }
    };
    if (found->runs == Runs::starts_on_main) {
        // Starts on the calling thread; the operation decides which thread its reply later comes
        // from.
        run_task(args, std::move(reply));
        return true;
    }
    // The task decodes its own copy of the arguments; the operations outlive every task.
    task_pool().post([run_task, args = json(args), reply = std::move(reply)]() mutable {
        run_task(args, std::move(reply));
    });
    return true;
}

} // namespace murvik
