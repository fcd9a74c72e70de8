// A process that owns nothing but the program's tray icon, for the Quit test: it runs the
// real icon with the real handlers and an application handle that ends the process the
// way the host does, while a worker thread is still busy.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <csignal>
#include <sys/prctl.h>

#include <gtk/gtk.h>

#include "app/setup.hpp"
#include "platform/app_handle.hpp"

namespace {

class ProbeApp final : public murvik::AppHandle {
  public:
    void emit(std::string_view, const nlohmann::json&) override {}
    murvik::AppWindow* window(std::string_view) override { return nullptr; }
    std::optional<murvik::MonitorInfo> primary_monitor() override { return std::nullopt; }
    void run_on_main(std::function<void()> fn) override { fn(); }
    void run_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(fn)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }
    void exit(int status) override {
        std::fflush(nullptr);
        std::_Exit(status);
    }
};

} // namespace

int main() {
    // Never outlive the test that started us.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!gtk_init_check(nullptr, nullptr)) return 2;
    static ProbeApp app;
    // Stands for a capture or transcription thread that never gets the chance to finish.
    std::thread([] {
        for (;;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }).detach();
    auto tray = murvik::create_system_tray_icon(murvik::main_tray_options(app));
    if (!tray) {
        std::fprintf(stderr, "probe: %s\n", tray.error().c_str());
        return 3;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 4; // only Quit ends the probe
}
