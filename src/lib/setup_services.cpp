// The set-up sequence wired to the program's real services.

#include <glib.h>
#include <pthread.h>
#include <system_error>
#include <thread>

#include "audio/whisper_engine.hpp"
#include "lib/setup.hpp"
#include "model/catalogue.hpp"
#include "vocabulary/vocabulary.hpp"

namespace murvik {

namespace {
// The icon stays for the life of the process, like the state it serves; it is never
// destroyed (the process ends without running destructors).
TrayIcon* g_tray = nullptr;


void repeat_on_main_loop(std::chrono::milliseconds interval, std::function<bool()> tick) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(interval.count()),
        [](gpointer data) -> gboolean {
            return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_CONTINUE
                                                                  : G_SOURCE_REMOVE;
        },
        new std::function<bool()>(std::move(tick)),
        [](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
}

// The model loads on a thread of its own while the main loop draws the window.
void load_beside_the_loop(std::function<void()> load) {
    try {
        std::thread([load] {
            pthread_setname_np(pthread_self(), "murvik-model");
            load();
        }).detach();
    } catch (const std::system_error&) {
        load(); // no thread to be had: load here, as before the window could show
    }
}
} // namespace

std::expected<void, std::string> setup_app(AppHandle& app, AppState& state, Autostart& autostart) {
    const SetupServices services{seed_vocabulary, create_system_tray_icon, model_path_if_downloaded,
                                 create_whisper_context, repeat_on_main_loop,
                                 load_beside_the_loop};
    auto tray = run_setup(app, state, autostart, services);
    if (!tray) return std::unexpected(tray.error());
    g_tray = tray->release();
    return {};
}

} // namespace murvik
