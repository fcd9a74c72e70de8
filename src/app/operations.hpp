#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "settings/settings.hpp"

namespace murvik {

// A command's answer: its JSON value, or an error text for the user.
// ordered_json keeps the key order that each result form fixes.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;
// Task commands answer through this, exactly once, from whatever thread they end on.
using Reply = std::function<void(CommandResult)>;

// The operations behind the command surface, with arguments already decoded. Each unit
// fills in its own members (install_*_operations); the dispatcher owns decoding,
// threading and answering, and answers a clear error for a member left empty.
struct Operations {
    // main-thread commands
    std::function<CommandResult()> get_settings;
    std::function<CommandResult()> get_modes;
    std::function<CommandResult()> get_available_models;
    std::function<CommandResult(std::string name)> is_model_downloaded;
    std::function<CommandResult(std::int64_t limit)> get_transcript_history;
    std::function<CommandResult(std::string query, std::int64_t limit)> search_transcript_history;
    std::function<CommandResult(std::optional<std::string> day)> export_transcript_history;
    std::function<CommandResult()> clear_transcript_history;
    std::function<CommandResult(std::optional<std::string> mode)> get_vocabulary;
    std::function<CommandResult(std::string wrong, std::string correct,
                                std::optional<std::string> mode)>
        add_vocabulary;
    std::function<CommandResult(std::int64_t id)> remove_vocabulary;
    std::function<CommandResult()> get_diagnostics;

    // main-thread commands whose work waits for the engine or a device: they start on the
    // main thread, hand that work to a thread of its own and answer through the reply when
    // it ends (or at once, when there is nothing to wait for)
    std::function<void(Settings new_settings, Reply reply)> save_settings;
    std::function<void(std::string name, Reply reply)> load_model;
    std::function<void(Reply reply)> is_transcription_ready;
    std::function<void(Reply reply)> list_gpu_devices;
    std::function<void(std::string lang, std::string mode, Reply reply)> start_recording;
    // one at a time, in call order; the paste answers once its keys were sent
    std::function<void(std::string text, Reply reply)> auto_paste;
    std::function<void(std::string text, Reply reply)> copy_to_clipboard;

    // task commands: started on a task worker, answer through the reply when done
    std::function<void(std::string name, Reply reply)> download_model;
    std::function<void(Reply reply)> stop_recording;
    std::function<void(std::string provider, std::string api_key, std::string model, Reply reply)>
        test_ai_polish;
};

} // namespace murvik
