// What the tray adds to start-up: drawing the icon at every size, and building the whole
// icon (bus objects, name, watcher query, XEmbed fallback). Run inside scripts/with-test-env.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include "platform/linux/program_icon.hpp"
#include "platform/tray.hpp"

namespace {

void BM_DrawIconAllSizes(benchmark::State& state) {
    for (auto _ : state) {
        for (int size : {16, 22, 24, 32, 48, 64, 128}) {
            auto pixels = murvik::program_icon_argb32(size);
            benchmark::DoNotOptimize(pixels.data());
        }
    }
}
BENCHMARK(BM_DrawIconAllSizes)->Unit(benchmark::kMicrosecond);

void BM_CreateTrayIcon(benchmark::State& state) {
    if (!gtk_init_check(nullptr, nullptr)) {
        state.SkipWithError("needs a display and a session bus");
        return;
    }
    for (auto _ : state) {
        murvik::TrayIconOptions options;
        options.id = "main";
        options.tooltip = "Murvik";
        options.menu = {{"show", "Show Murvik"}, {"quit", "Quit"}};
        auto tray = murvik::create_system_tray_icon(std::move(options));
        if (!tray) {
            state.SkipWithError(tray.error().c_str());
            return;
        }
        state.PauseTiming();
        tray->reset(); // tear-down is not part of start-up
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CreateTrayIcon)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
