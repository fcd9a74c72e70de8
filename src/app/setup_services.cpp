// The set-up sequence wired to the program's real services.

#include "audio/model_loading.hpp"
#include "audio/vulkan_gpu_look.hpp"
#include "dictation/app_state.hpp"
#include "app/setup.hpp"
#include "model/catalogue.hpp"
#include "util/forward_error.hpp"
#include "vocabulary/vocabulary.hpp"

namespace murvik {

namespace {
// The icon stays for the life of the process, like the state it serves; it is never
// destroyed (the process ends without running destructors).
TrayIcon* g_tray = nullptr;

// The configured model's load, started before the windows are built.
std::shared_ptr<ConfiguredModelLoad> g_started_load;
} // namespace

void begin_configured_model_load(AppState& state) {
    // Beside the load's first steps, which need no device.
    const bool gpu = state.settings.with([](const Settings& s) { return s.gpu_enabled; });
    if (gpu) start_vulkan_gpu_look();
    g_started_load = start_configured_model_load(state, model_path_if_downloaded, load_speech_model);
}

std::expected<void, std::string> setup_app(AppHandle& app, AppState& state, Autostart& autostart) {
    const SetupServices services{seed_vocabulary, create_system_tray_icon, model_path_if_downloaded,
                                 load_speech_model, g_started_load};
    auto tray = run_setup(app, state, autostart, services);
    if (!tray) return forward_error(tray);
    g_tray = tray->release();
    return {};
}

} // namespace murvik
