#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "audio/speech_model.hpp"
#include "settings/settings.hpp"

namespace murvik {

class Autostart;
struct AppState;

// What save_settings calls outside this unit.
struct SettingsServices {
    std::function<std::expected<void, std::string>(const Settings&)> save_settings_file;
    std::function<std::expected<std::optional<std::filesystem::path>, std::string>(
        const std::string& name)>
        model_path_if_downloaded;
    std::function<std::expected<ModelHandle, std::string>(
        const std::filesystem::path& path, bool gpu_enabled, std::int32_t gpu_device)>
        create_whisper_context;
};

// The live record in its JSON form, keys in record order, the AI key included.
nlohmann::ordered_json get_settings(AppState& state);

using SaveDone = std::function<void(std::expected<void, std::string>)>;

// Saves the record and makes it live, and brings the autostart entry in line, before it
// returns; then brings the loaded model's GPU choice in line on the state's model lane
// (after any load under way) and answers through `done` when that has ended, or at once
// when the GPU choice is unchanged. Only the save itself can fail.
void save_settings(AppState& state, Autostart& autostart, const SettingsServices& services,
                   Settings new_settings, SaveDone done);

} // namespace murvik
