#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace murvik {

struct AppState;

struct Diagnostics {
    std::string app_version;
    std::string os;
    std::string active_model;
    bool active_model_downloaded = false;
    std::string hotkey;
    std::string language;
    std::string mode;
    std::string app_data_dir;
    std::string models_dir;
    std::string privacy_summary;
};

// The fixed note on what leaves the machine.
extern const char* const kPrivacySummary;

// The operating system the program was built for, for example "linux".
extern const char* const kOperatingSystem;

struct DiagnosticsServices {
    std::function<std::expected<std::filesystem::path, std::string>()> app_data_dir;
    std::function<std::expected<std::filesystem::path, std::string>()> models_dir;
    std::function<std::expected<std::optional<std::filesystem::path>, std::string>(
        const std::string& name)>
        model_path_if_downloaded;
};

// Fails only when one of the two data folders cannot be found or created.
std::expected<Diagnostics, std::string> get_diagnostics(AppState& state,
                                                        const DiagnosticsServices& services);

// Keys in record order.
nlohmann::ordered_json to_json(const Diagnostics& diagnostics);

} // namespace murvik
