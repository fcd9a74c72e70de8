/*
 * Gathers a snapshot of the program's state for a diagnostics answer and writes it out as JSON.
 * get_diagnostics copies the current settings once. It then asks the injected services for the
 * data and model folders and whether the active model is on disk, and fills a Diagnostics record.
 * to_json writes that record's fields as an ordered object under fixed key names.
 */
#include "app/diagnostics.hpp"

#include "dictation/app_state.hpp"
#include "util/forward_error.hpp"
#include "util/identity.hpp"
#include "util/unicode.hpp"

namespace murvik {

const char* const kPrivacySummary =
    "Transcription runs locally. The network is used for model downloads, for AI polish when "
    "you switch it on (the transcript text and your API key then go to the provider you "
    "chose), and for the interface fonts, which load from a public web-font service.";

#if defined(__linux__)
const char* const kOperatingSystem = "linux";
#elif defined(__FreeBSD__)
const char* const kOperatingSystem = "freebsd";
#elif defined(__APPLE__)
const char* const kOperatingSystem = "macos";
#else
const char* const kOperatingSystem = "unknown";
#endif

std::expected<Diagnostics, std::string> get_diagnostics(AppState& state,
                                                        const DiagnosticsServices& services) {
    // This is a copy, so every settings field reported below comes from one moment, even if
    // another thread changes the settings meanwhile.
    const Settings settings = state.settings.get();

    auto data_dir = services.app_data_dir();
    if (!data_dir) return forward_error(data_dir);
    auto models = services.models_dir();
    if (!models) return forward_error(models);

    auto model_path = services.model_path_if_downloaded(settings.model);
    // A lookup that fails and a model that is not downloaded both report false. Unlike the two
    // folders, neither case fails the whole call.
    const bool downloaded = model_path.has_value() && model_path->has_value();

    Diagnostics d;
    d.app_version = kAppVersion;
    d.os = kOperatingSystem;
    d.active_model = settings.model;
    d.active_model_downloaded = downloaded;
    d.hotkey = settings.hotkey;
    d.language = settings.language;
    d.mode = settings.mode;
    // Path bytes that are not UTF-8 become U+FFFD rather than breaking the JSON answer.
    d.app_data_dir = lossy_utf8(data_dir->native());
    d.models_dir = lossy_utf8(models->native());
    d.privacy_summary = kPrivacySummary;
    return d;
}

nlohmann::ordered_json to_json(const Diagnostics& d) {
    // The object keeps insertion order, so the keys appear in exactly the order they are assigned
    // below.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["app_version"] = d.app_version;
    out["os"] = d.os;
    out["active_model"] = d.active_model;
    out["active_model_downloaded"] = d.active_model_downloaded;
    out["hotkey"] = d.hotkey;
    out["language"] = d.language;
    out["mode"] = d.mode;
    out["app_data_dir"] = d.app_data_dir;
    out["models_dir"] = d.models_dir;
    out["privacy_summary"] = d.privacy_summary;
    return out;
}

} // namespace murvik
