// The set-up sequence wired to the program's real services.

#include "audio/whisper_engine.hpp"
#include "lib/setup.hpp"
#include "model/catalogue.hpp"
#include "vocabulary/vocabulary.hpp"

namespace murvik {

namespace {
// The icon stays for the life of the process, like the state it serves; it is never
// destroyed (the process ends without running destructors).
TrayIcon* g_tray = nullptr;
} // namespace

std::expected<void, std::string> setup_app(AppHandle& app, AppState& state, Autostart& autostart) {
    const SetupServices services{seed_vocabulary, create_system_tray_icon, model_path_if_downloaded,
                                 create_whisper_context};
    auto tray = run_setup(app, state, autostart, services);
    if (!tray) return std::unexpected(tray.error());
    g_tray = tray->release();
    return {};
}

} // namespace murvik
