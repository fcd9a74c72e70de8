#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace murvik {

class CredentialStore;

// The user's preferences. Field order is the key order of every JSON form.
struct Settings {
    std::string language = "auto";
    std::string ui_language = "en";
    std::string mode = "dictate";
    std::string hotkey = "Ctrl+Shift+Space";
    std::string recording_mode = "toggle";
    std::string model = "base";
    bool gpu_enabled = true;
    std::int32_t gpu_device = 0;
    bool auto_paste = true;
    std::string theme = "system";
    bool start_minimized = false;
    bool autostart = false;
    bool ai_polish_enabled = false;
    std::string ai_provider = "groq";
    std::string ai_model = "llama-3.3-70b-versatile";
    std::string ai_api_key;

    bool operator==(const Settings&) const = default;
};

Settings default_settings();

// Strict decoding of a settings text (the file) or of an already parsed value (a command
// argument, which keeps the key order of its text: errors come in that order). The error
// names the problem.
std::expected<Settings, std::string> settings_from_json(std::string_view text);
std::expected<Settings, std::string> settings_from_json(const nlohmann::ordered_json& value);
// A std::string is text (it would otherwise also convert to a json value).
inline std::expected<Settings, std::string> settings_from_json(const std::string& text) {
    return settings_from_json(std::string_view(text));
}

// The record the program starts with; never fails, writes nothing.
Settings load_settings(CredentialStore& store);
// Its two halves: settings.json (or the defaults), then the stored AI key over the file's.
Settings load_settings_file();
void read_stored_key(Settings& settings, CredentialStore& store);

// Writes settings.json (key emptied) and brings the credential store in line.
std::expected<void, std::string> save_settings_file(const Settings& settings,
                                                    CredentialStore& store);
// The same for a record that replaces one whose key was `held_key`: an empty key removes the
// stored entry only when a key was held, that is when the user cleared a key the program
// had read. After a failed lookup nothing was held, and an entry that may exist unseen
// stays.
std::expected<void, std::string>
save_settings_file(const Settings& settings, CredentialStore& store, std::string_view held_key);

// A write never replaces a settings.json that cannot be read (the program started on the
// defaults then): that file is first moved aside, as settings.unreadable.json (or -2, -3, …
// when that name is taken), and `kept` is called with its new path. Set once at start-up.
void on_unreadable_settings_kept(std::function<void(const std::filesystem::path& kept)> kept);

// The exact text of settings.json for a record (the key emptied by the caller's choice).
std::string settings_file_text(const Settings& settings);

// The compact command-surface form, key included.
std::string serialize_settings(const Settings& settings);

} // namespace murvik
