#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/speech_model.hpp"
#include "platform/tray.hpp"
#include "settings/settings.hpp"

namespace murvik {

class AppHandle;
class Autostart;
struct AppState;

using ModelLookup = std::function<std::expected<std::optional<std::filesystem::path>, std::string>(
    const std::string& name)>;
using ModelLoader = std::function<std::expected<ModelHandle, std::string>(
    const std::filesystem::path& path, bool gpu_enabled, std::int32_t gpu_device)>;

// The configured model's load, which may start before the windows exist. Its outcome goes
// out ("model-loaded" and the model in its slot, "model-missing" or "model-error", with
// their log lines) exactly once, when both the load has ended and set-up has reached its
// model step, from whichever thread comes last.
class ConfiguredModelLoad {
  public:
    struct Outcome {
        enum class Kind { lookup_error, missing, loaded, load_error };
        Kind kind = Kind::missing;
        std::string model; // the configured name
        std::string error;
        ModelHandle handle;
    };

    // Looks the configured model up and loads it, with the settings as they are now.
    static Outcome run(const Settings& settings, const ModelLookup& lookup,
                       const ModelLoader& load);

    void finish(Outcome outcome);
    void report_to(AppHandle& app, AppState& state);

  private:
    void report_if_due(std::unique_lock<std::mutex> lock);

    std::mutex mutex_;
    std::optional<Outcome> outcome_;
    AppHandle* app_ = nullptr;
    AppState* state_ = nullptr;
    bool reported_ = false;
};

// Starts the configured model's load on the state's model lane, with these services.
std::shared_ptr<ConfiguredModelLoad> start_configured_model_load(AppState& state,
                                                                 ModelLookup lookup,
                                                                 ModelLoader load);

// What the set-up sequence calls outside this unit; injected so the sequence can be
// exercised with fakes.
struct SetupServices {
    std::function<std::expected<void, std::string>()> seed_vocabulary;
    TrayFactory create_tray;
    ModelLookup model_path_if_downloaded;
    ModelLoader create_whisper_context;
    // The configured model's load, when it was started before the sequence (beside the
    // windows' building); when empty, the sequence's last step loads the model itself.
    std::shared_ptr<ConfiguredModelLoad> started_load;
};

// With `start_minimized`, how long the main window waits hidden for a tray to show the
// icon (at login the panel may start after the program), and how often it looks.
inline constexpr std::chrono::milliseconds kTrayGrace{10000};
inline constexpr std::chrono::milliseconds kTrayLook{250};

// The set-up sequence with the given services. Answers the tray icon, which must be kept
// alive for as long as the program runs, or the error that ends the program.
std::expected<TrayIconPtr, std::string>
run_setup(AppHandle& app, AppState& state, Autostart& autostart, const SetupServices& services);

// Starts the configured model's load with the program's real services, as early as the
// settings are known; the set-up hook reports it.
void begin_configured_model_load(AppState& state);

// The host's set-up hook: the sequence with the program's real services. The tray icon is
// kept for the life of the process. An error means the program must end.
std::expected<void, std::string> setup_app(AppHandle& app, AppState& state, Autostart& autostart);

// The tray icon "main" with its two-item menu, wired to the handlers below.
TrayIconOptions main_tray_options(AppHandle& app);

// Shows, unminimises and focuses the window "main" when it exists.
void show_main(AppHandle& app);

void on_tray_icon_event(AppHandle& app, const TrayIconEvent& event);
void on_tray_menu_event(AppHandle& app, const TrayMenuEvent& event);

// The single-instance hand-over, on the main thread. The arguments and folder are unused.
void on_second_instance(AppHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd);

} // namespace murvik
