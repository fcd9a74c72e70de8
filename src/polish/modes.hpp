#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace murvik {

// A dictation mode: what speech to expect and how to clean it up.
struct Mode {
    std::string id;
    std::string label;
    std::string icon;
    std::optional<std::string> initial_prompt; // Whisper's preceding text; none for dictate
    std::string description;

    bool operator==(const Mode&) const = default;
};

// The five modes in their fixed order; a fresh list on each call.
std::vector<Mode> modes();

// The modes as the command surface answers them: keys id, label, icon, initial_prompt
// (null when absent), description.
nlohmann::ordered_json modes_json();

// Ids match exactly and case-sensitively; an unknown id has no prompt.
std::optional<std::string> mode_initial_prompt(std::string_view id);

// The AI-polish system prompt: the base instruction followed by the mode's sentence, or
// the everyday-speech sentence for any id that is not a known mode.
std::string mode_polish_prompt(std::string_view id);

} // namespace murvik
