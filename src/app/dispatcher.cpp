#include "app/dispatcher.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <tuple>
#include <type_traits>

#include "util/task_pool.hpp"

namespace murvik {
namespace {

// Arguments keep the key order of the message, so that a record decodes in the order of its
// text.
using json = nlohmann::ordered_json;

template <typename T> using Decoded = std::expected<T, std::string>;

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
    auto it = args.is_object() ? args.find(key) : args.end();
    if (!args.is_object() || it == args.end()) return std::unexpected(missing(key, command));
    if (!it->is_string())
        return std::unexpected(invalid(key, command, "expected a string, found " + describe(*it)));
    return it->get<std::string>();
}

// Only a number written without a fraction or an exponent that fits a signed 64-bit integer.
Decoded<std::int64_t> integer_value(const json& value, std::string_view key,
                                    std::string_view command) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::unexpected(
                invalid(key, command, "the integer is beyond the signed 64-bit range"));
        }
        return static_cast<std::int64_t>(v);
    }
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
    const json* value = lookup(args, key);
    if (!value) return fallback;
    return integer_value(*value, key, command);
}

Decoded<Settings> settings(const json& args, std::string_view key, std::string_view command) {
    auto it = args.is_object() ? args.find(key) : args.end();
    if (!args.is_object() || it == args.end()) return std::unexpected(missing(key, command));
    auto decoded = settings_from_json(*it);
    if (!decoded) return std::unexpected(invalid(key, command, decoded.error()));
    return std::move(*decoded);
}

std::string unavailable(std::string_view command) {
    return "Command '" + std::string(command) + "' is not available in this build";
}

// Stops at the first argument that does not decode.
#define MURVIK_ARG(var, expr)                                                                      \
    auto var = (expr);                                                                             \
    if (!var) return std::unexpected(std::move(var).error())

using MainCommand = CommandResult (*)(const Operations&, const json&, std::string_view);
using TaskCommand = void (*)(const Operations&, const json&, std::string_view, Reply);

struct Command {
    std::string_view name;
    MainCommand main = nullptr;
    TaskCommand task = nullptr;
    // A main command whose answer can be large (every history entry): it runs on a task
    // worker, so that neither the query nor turning the answer into page script holds the
    // window's main loop.
    bool on_worker = false;
    // A command in the task form that starts on the main thread, in the order of the
    // page's calls; its operation answers when its work ends.
    bool starts_on_main = false;
};

const auto kCommands =
    std::to_array<Command>({
        {"get_settings",
         [](const Operations& o, const json&, std::string_view) { return o.get_settings(); },
         nullptr},
        {"save_settings", nullptr,
         [](const Operations& o, const json& a, std::string_view c, Reply reply) {
             auto s = settings(a, "newSettings", c);
             if (!s) return reply(std::unexpected(s.error()));
             o.save_settings(std::move(*s), std::move(reply));
         },
         false, true},
        {"get_modes",
         [](const Operations& o, const json&, std::string_view) { return o.get_modes(); }, nullptr},
        {"get_available_models",
         [](const Operations& o, const json&, std::string_view) {
             return o.get_available_models();
         },
         nullptr},
        {"is_model_downloaded",
         [](const Operations& o, const json& a, std::string_view c) -> CommandResult {
             MURVIK_ARG(name, text(a, "name", c));
             return o.is_model_downloaded(std::move(*name));
         },
         nullptr},
        {"download_model", nullptr,
         [](const Operations& o, const json& a, std::string_view c, Reply reply) {
             auto name = text(a, "name", c);
             if (!name) return reply(std::unexpected(name.error()));
             o.download_model(std::move(*name), std::move(reply));
         }},
        {"load_model", nullptr,
         [](const Operations& o, const json& a, std::string_view c, Reply reply) {
             auto name = text(a, "name", c);
             if (!name) return reply(std::unexpected(name.error()));
             o.load_model(std::move(*name), std::move(reply));
         },
         false, true},
        {"is_transcription_ready", nullptr,
         [](const Operations& o, const json&, std::string_view, Reply reply) {
             o.is_transcription_ready(std::move(reply));
         },
         false, true},
        {"list_gpu_devices", nullptr,
         [](const Operations& o, const json&, std::string_view, Reply reply) {
             o.list_gpu_devices(std::move(reply));
         },
         false, true},
        {"start_recording", nullptr,
         [](const Operations& o, const json& a, std::string_view c, Reply reply) {
             auto lang = text(a, "lang", c);
             if (!lang) return reply(std::unexpected(lang.error()));
             auto mode = text(a, "mode", c);
             if (!mode) return reply(std::unexpected(mode.error()));
             o.start_recording(std::move(*lang), std::move(*mode), std::move(reply));
         },
         false, true},
        {"stop_recording", nullptr,
         [](const Operations& o, const json&, std::string_view, Reply reply) {
             o.stop_recording(std::move(reply));
         }},
        {"auto_paste", nullptr,
         [](const Operations& o, const json& a, std::string_view c, Reply reply) {
             auto t = text(a, "text", c);
             if (!t) return reply(std::unexpected(t.error()));
             o.auto_paste(std::move(*t), std::move(reply));
         },
         false, true},
        {"copy_to_clipboard", nullptr,
         [](const Operations& o, const json& a, std::string_view c, Reply reply) {
             auto t = text(a, "text", c);
             if (!t) return reply(std::unexpected(t.error()));
             o.copy_to_clipboard(std::move(*t), std::move(reply));
         },
         false, true},
        {"get_transcript_history",
         [](const Operations& o, const json& a, std::string_view c) -> CommandResult {
             MURVIK_ARG(limit, optional_integer(a, "limit", c, 10));
             return o.get_transcript_history(*limit);
         },
         nullptr, true},
        {"search_transcript_history",
         [](const Operations& o, const json& a, std::string_view c) -> CommandResult {
             MURVIK_ARG(query, text(a, "query", c));
             MURVIK_ARG(limit, optional_integer(a, "limit", c, 500));
             return o.search_transcript_history(std::move(*query), *limit);
         },
         nullptr, true},
        {"export_transcript_history",
         [](const Operations& o, const json& a, std::string_view c) -> CommandResult {
             MURVIK_ARG(day, optional_text(a, "day", c));
             return o.export_transcript_history(std::move(*day));
         },
         nullptr},
        {"clear_transcript_history",
         [](const Operations& o, const json&,
            std::string_view) { return o.clear_transcript_history(); },
         nullptr},
        {"get_vocabulary",
         [](const Operations& o, const json& a, std::string_view c) -> CommandResult {
             MURVIK_ARG(mode, optional_text(a, "mode", c));
             return o.get_vocabulary(std::move(*mode));
         },
         nullptr},
        {"add_vocabulary",
         [](const Operations& o, const json& a, std::string_view c) -> CommandResult {
             MURVIK_ARG(wrong, text(a, "wrong", c));
             MURVIK_ARG(correct, text(a, "correct", c));
             MURVIK_ARG(mode, optional_text(a, "mode", c));
             return o.add_vocabulary(std::move(*wrong), std::move(*correct), std::move(*mode));
         },
         nullptr},
        {"remove_vocabulary",
         [](const Operations& o, const json& a, std::string_view c) -> CommandResult {
             MURVIK_ARG(id, integer(a, "id", c));
             return o.remove_vocabulary(*id);
         },
         nullptr},
        {"test_ai_polish", nullptr,
         [](const Operations& o, const json& a, std::string_view c, Reply reply) {
             auto provider = text(a, "provider", c);
             if (!provider) return reply(std::unexpected(provider.error()));
             auto key = text(a, "apiKey", c);
             if (!key) return reply(std::unexpected(key.error()));
             auto model = text(a, "model", c);
             if (!model) return reply(std::unexpected(model.error()));
             o.test_ai_polish(std::move(*provider), std::move(*key), std::move(*model),
                              std::move(reply));
         }},
        {"get_diagnostics",
         [](const Operations& o, const json&, std::string_view) { return o.get_diagnostics(); },
         nullptr},
    });

#undef MURVIK_ARG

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

// A command whose unit is not part of the build still decodes its arguments, then answers
// that it is not available.
template <typename R, typename... Args>
void fill_missing(std::function<R(Args...)>& member, std::string_view name) {
    if (member) return;
    std::string text = unavailable(name);
    if constexpr (std::is_same_v<R, void>) {
        member = [text](Args... args) {
            auto reply = std::get<sizeof...(Args) - 1>(std::forward_as_tuple(args...));
            reply(std::unexpected(text));
        };
    } else {
        member = [text](Args...) -> R { return std::unexpected(text); };
    }
}

Dispatcher::Dispatcher(Operations operations) : ops_(std::move(operations)) {
    fill_missing(ops_.get_settings, "get_settings");
    fill_missing(ops_.save_settings, "save_settings");
    fill_missing(ops_.get_modes, "get_modes");
    fill_missing(ops_.get_available_models, "get_available_models");
    fill_missing(ops_.is_model_downloaded, "is_model_downloaded");
    fill_missing(ops_.load_model, "load_model");
    fill_missing(ops_.is_transcription_ready, "is_transcription_ready");
    fill_missing(ops_.list_gpu_devices, "list_gpu_devices");
    fill_missing(ops_.start_recording, "start_recording");
    fill_missing(ops_.auto_paste, "auto_paste");
    fill_missing(ops_.copy_to_clipboard, "copy_to_clipboard");
    fill_missing(ops_.get_transcript_history, "get_transcript_history");
    fill_missing(ops_.search_transcript_history, "search_transcript_history");
    fill_missing(ops_.export_transcript_history, "export_transcript_history");
    fill_missing(ops_.clear_transcript_history, "clear_transcript_history");
    fill_missing(ops_.get_vocabulary, "get_vocabulary");
    fill_missing(ops_.add_vocabulary, "add_vocabulary");
    fill_missing(ops_.remove_vocabulary, "remove_vocabulary");
    fill_missing(ops_.get_diagnostics, "get_diagnostics");
    fill_missing(ops_.download_model, "download_model");
    fill_missing(ops_.stop_recording, "stop_recording");
    fill_missing(ops_.test_ai_polish, "test_ai_polish");
}

std::span<const std::string_view> Dispatcher::command_names() {
    return kNames;
}

bool Dispatcher::invoke(std::string_view command, const nlohmann::ordered_json& args,
                        Reply reply) const {
    const Command* found = nullptr;
    for (const Command& c : kCommands) {
        if (c.name == command) found = &c;
    }
    if (!found) return false;
    auto run_main = [this, found](const json& a) -> CommandResult {
        try {
            return found->main(ops_, a, found->name);
        } catch (const std::exception& e) {
            return std::unexpected(failure(found->name, e.what()));
        }
    };
    if (found->main && !found->on_worker) {
        reply(run_main(args));
        return true;
    }
    if (found->main) {
        task_pool().post(
            [run_main, args = json(args), reply = std::move(reply)] { reply(run_main(args)); });
        return true;
    }
    auto run_task = [this, found](const json& a, Reply reply) {
        // One answer only: an operation that throws after it has answered is not answered twice.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        Reply once = [answered, reply = std::move(reply)](CommandResult result) {
            if (!answered->exchange(true)) reply(std::move(result));
        };
        try {
            found->task(ops_, a, found->name, once);
        } catch (const std::exception& e) {
            once(std::unexpected(failure(found->name, e.what())));
        }
    };
    if (found->starts_on_main) {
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
