#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/speech_model.hpp"
#include "platform/tray.hpp"

namespace murvik {

class AppHandle;
class Autostart;
struct AppState;

// What the set-up sequence calls outside this unit; injected so the sequence can be
// exercised with fakes.
struct SetupServices {
    std::function<std::expected<void, std::string>()> seed_vocabulary;
    TrayFactory create_tray;
    std::function<std::expected<std::optional<std::filesystem::path>, std::string>(
        const std::string& name)>
        model_path_if_downloaded;
    std::function<std::expected<ModelHandle, std::string>(
        const std::filesystem::path& path, bool gpu_enabled, std::int32_t gpu_device)>
        create_whisper_context;
    // Calls `tick` on the main thread every `interval`, from the event loop, until it
    // answers false.
    std::function<void(std::chrono::milliseconds interval, std::function<bool()> tick)> repeat;
    // Runs the configured model's load (the last step) beside the event loop, so the main
    // window shows first; when empty, the load runs within the sequence.
    std::function<void(std::function<void()> load)> run_model_load;
};

// With `start_minimized`, how long the main window waits hidden for a tray to show the
// icon (at login the panel may start after the program), and how often it looks.
inline constexpr std::chrono::milliseconds kTrayGrace{10000};
inline constexpr std::chrono::milliseconds kTrayLook{250};

// The set-up sequence with the given services. Answers the tray icon, which must be kept
// alive for as long as the program runs, or the error that ends the program.
std::expected<TrayIconPtr, std::string>
run_setup(AppHandle& app, AppState& state, Autostart& autostart, const SetupServices& services);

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
