#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "settings/settings.hpp"

namespace murvik {

// A command's answer: its JSON value, or an error text for the user.
// ordered_json keeps the key order that each result form fixes.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;
// Task commands answer through this, exactly once, from whatever thread they end on.
using Reply = std::function<void(CommandResult)>;

// Where a command runs and how it answers.
enum class Runs {
    // on the main thread; answers before invoke returns
    main,
    // a main-thread operation whose answer can be large (every history entry): it runs on a
    // task worker, so that neither the query nor turning the answer into page script holds
    // the window's main loop
    on_worker,
    // work that waits for the engine or a device: starts on the main thread in the order of
    // the page's calls, hands that work to a thread of its own and answers through the reply
    // when it ends (or at once, when there is nothing to wait for)
    starts_on_main,
    // started on a task worker, answers through the reply when done
    task,
};

// A command's arguments: the key in the page's object and the value it decodes to.
namespace arg {

template <std::size_t N> struct Key {
    char text[N]{};
    constexpr Key(const char (&s)[N]) { std::copy_n(s, N, text); }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

template <Key K> struct Text {
    using type = std::string;
    static constexpr Key key = K;
};
// Absent or null is "none".
template <Key K> struct OptionalText {
    using type = std::optional<std::string>;
    static constexpr Key key = K;
};
// A number without a fraction or an exponent, within the signed 64-bit range.
template <Key K> struct Integer {
    using type = std::int64_t;
    static constexpr Key key = K;
};
// Absent or null is the fallback.
template <Key K, std::int64_t Fallback> struct OptionalInteger {
    using type = std::int64_t;
    static constexpr Key key = K;
    static constexpr std::int64_t fallback = Fallback;
};
// The whole settings record, through the strict settings decoder.
template <Key K> struct SettingsRecord {
    using type = Settings;
    static constexpr Key key = K;
};

} // namespace arg

// The command table, the one place the command set is written: each command's name (also
// its member in Operations), where it runs, and its arguments in the order they are decoded.
// The order is the order of Dispatcher::command_names().
#define MURVIK_COMMANDS(X)                                                                         \
    X(get_settings, main)                                                                          \
    X(save_settings, starts_on_main, arg::SettingsRecord<"newSettings">)                           \
    X(get_modes, main)                                                                             \
    X(get_available_models, main)                                                                  \
    X(is_model_downloaded, main, arg::Text<"name">)                                                \
    X(download_model, task, arg::Text<"name">)                                                     \
    X(load_model, starts_on_main, arg::Text<"name">)                                               \
    X(is_transcription_ready, starts_on_main)                                                      \
    X(list_gpu_devices, starts_on_main)                                                            \
    X(start_recording, starts_on_main, arg::Text<"lang">, arg::Text<"mode">)                       \
    X(stop_recording, task)                                                                        \
    X(auto_paste, starts_on_main, arg::Text<"text">)                                               \
    X(copy_to_clipboard, starts_on_main, arg::Text<"text">)                                        \
    X(get_transcript_history, on_worker, arg::OptionalInteger<"limit", 10>)                        \
    X(search_transcript_history, on_worker, arg::Text<"query">,                                    \
      arg::OptionalInteger<"limit", 500>)                                                          \
    X(export_transcript_history, main, arg::OptionalText<"day">)                                   \
    X(clear_transcript_history, main)                                                              \
    X(get_vocabulary, main, arg::OptionalText<"mode">)                                             \
    X(add_vocabulary, main, arg::Text<"wrong">, arg::Text<"correct">, arg::OptionalText<"mode">)   \
    X(remove_vocabulary, main, arg::Integer<"id">)                                                 \
    X(test_ai_polish, task, arg::Text<"provider">, arg::Text<"apiKey">, arg::Text<"model">)        \
    X(get_diagnostics, main)

constexpr bool answers_inline(Runs runs) {
    return runs == Runs::main || runs == Runs::on_worker;
}

// The operation behind a command: main and on_worker operations return their answer, the
// others answer through the reply they get last.
template <Runs R, typename... Args>
using Operation =
    std::conditional_t<answers_inline(R), std::function<CommandResult(typename Args::type...)>,
                       std::function<void(typename Args::type..., Reply)>>;

// The operations behind the command surface, with arguments already decoded, one member per
// command of the table. Each unit fills in its own members (install_*_operations); the
// dispatcher owns decoding, threading and answering, and answers a clear error for a member
// left empty.
struct Operations {
#define MURVIK_OPERATION(name, runs, ...) Operation<Runs::runs __VA_OPT__(, ) __VA_ARGS__> name;
    MURVIK_COMMANDS(MURVIK_OPERATION)
#undef MURVIK_OPERATION
};

} // namespace murvik
