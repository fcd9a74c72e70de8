#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/settings.hpp"

namespace murvik::settings_detail {

// One key of the record: its JSON name, whether reading requires it, and the member it
// fills (exactly one of the three pointers is set). Every fallback equals the default, so
// a decoded record starts from the defaults and only required keys need tracking.
struct Field {
    std::string_view key;
    bool required;
    std::string Settings::*text = nullptr;
    bool Settings::*flag = nullptr;
    std::int32_t Settings::*integer = nullptr;
};

inline constexpr std::size_t kFieldCount = 16;

inline constexpr std::array<Field, kFieldCount> kFields = {{
    {"language", true, &Settings::language},
    {"ui_language", false, &Settings::ui_language},
    {"mode", true, &Settings::mode},
    {"hotkey", true, &Settings::hotkey},
    {"recording_mode", false, &Settings::recording_mode},
    {"model", true, &Settings::model},
    {"gpu_enabled", false, nullptr, &Settings::gpu_enabled},
    {"gpu_device", false, nullptr, nullptr, &Settings::gpu_device},
    {"auto_paste", true, nullptr, &Settings::auto_paste},
    {"theme", true, &Settings::theme},
    {"start_minimized", true, nullptr, &Settings::start_minimized},
    {"autostart", false, nullptr, &Settings::autostart},
    {"ai_polish_enabled", false, nullptr, &Settings::ai_polish_enabled},
    {"ai_provider", false, &Settings::ai_provider},
    {"ai_model", false, &Settings::ai_model},
    {"ai_api_key", false, &Settings::ai_api_key},
}};

} // namespace murvik::settings_detail
