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

// Saves the record and makes it live; then brings the autostart entry and the loaded
// model's GPU choice in line. Only the save itself can fail.
std::expected<void, std::string> save_settings(AppState& state, Autostart& autostart,
                                               const SettingsServices& services,
                                               Settings new_settings);

} // namespace murvik
