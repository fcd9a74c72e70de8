/*
 * Runs the program's start-up sequence and handles tray and second-instance events. run_setup
 * first logs and seeds the vocabulary. It then builds the tray icon, the only step whose failure
 * ends set-up, and hides or shows the main window according to start_minimized. Last, it syncs the
 * autostart entry and starts loading the configured model. All outside calls come through
 * SetupServices, so fakes can stand in for them, and every tray handler leads to show_main or
 * app.exit.
 */
#include "lib/setup.hpp"

#include <cstdio>
#include <memory>
#include <string_view>

#include "dictation/app_state.hpp"
#include "platform/app_handle.hpp"
#include "platform/autostart.hpp"
#include "util/identity.hpp"

namespace murvik {

namespace {

// Flushes after the newline, so the line appears at once even on a buffered stream.
void log_line(std::FILE* stream, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void sync_autostart(AppState& state, Autostart& autostart) {
    const bool wanted = state.settings.with([](const Settings& s) { return s.autostart; });
    // A failed query counts as "no entry", so a wanted entry gets (re)created.
    const bool present = autostart.is_enabled().value_or(false);
    // The platform is called only on a mismatch, and enable or disable results are dropped, so an
    // autostart failure never stops set-up.
    if (wanted && !present) {
        (void)autostart.enable();
    } else if (!wanted && present) {
        (void)autostart.disable();
    }
}

void load_configured_model(AppHandle& app, AppState& state, const SetupServices& services) {
    struct Choice {
        std::string model;
        bool gpu_enabled;
        std::int32_t gpu_device;
    };
    // Copies the three settings out in one read, so the load lambda carries its own values even if
    // it runs later on another thread.
    const Choice choice = state.settings.with([](const Settings& s) {
        return Choice{s.model, s.gpu_enabled, s.gpu_device};
    });

    auto path = services.model_path_if_downloaded(choice.model);
    if (!path) {
        app.emit("model-error", path.error());
        return;
    }
    // An outer error is a failed lookup (model-error), while an empty optional is a known model
    // with no file on disk (model-missing); neither starts a load nor touches startup_load.
    if (!*path) {
        app.emit("model-missing", choice.model);
        return;
    }
    // create and the file path are captured by value, because run_model_load may run this after
    // the call has returned; app and state are referenced.
    auto load = [&app, &state, create = services.create_whisper_context, file = **path, choice] {
        auto model = create(file, choice.gpu_enabled, choice.gpu_device);
        if (!model) {
            log_line(stderr, "[murvik] failed to load model: " + model.error());
            app.emit("model-error", model.error());
        } else {
            state.whisper_context.set(std::move(*model));
            app.emit("model-loaded", choice.model);
            log_line(stdout, "[murvik] model '" + choice.model + "' loaded");
        }
        // finish runs whether or not the load worked.
        state.startup_load.finish();
    };
    if (!services.run_model_load) {
        load();
        return;
    }
    // begin comes before the hand-over, so a load finishing on another thread cannot reach finish
    // first.
    state.startup_load.begin();
    services.run_model_load(std::move(load));
}

constexpr std::string_view kStaysHidden = "[murvik] the tray shows the icon; the main window stays hidden";
constexpr std::string_view kNoTray = "[murvik] no tray is showing the icon; showing the main window";

// Hidden with no tray to bring it back, the program could not be reached at all: the window
// is shown unless a tray shows the icon within the grace period. `tray` lives as long as
// the program.
void reveal_unless_tray_shows(AppHandle& app, const TrayIcon& tray,
                              const SetupServices& services) {
    if (tray.is_hosted()) {
        log_line(stdout, kStaysHidden);
        return;
    }
    // kTrayGrace / kTrayLook is 10000 ms / 250 ms = 40 looks; the shared_ptr keeps the counter
    // alive inside the copied tick function.
    auto looks_left = std::make_shared<long>(kTrayGrace / kTrayLook);
    services.repeat(kTrayLook, [&app, &tray, looks_left] {
        if (tray.is_hosted()) {
            log_line(stdout, kStaysHidden);
            return false;
        }
        // The 40th unsuccessful look brings the count to 0 and shows the window; a tray seen on
        // any earlier look stops the timer with the window still hidden.
        if (--*looks_left > 0) return true;
        log_line(stderr, kNoTray);
        if (AppWindow* main = app.window("main")) main->show();
        return false;
    });
}

} // namespace

void show_main(AppHandle& app) {
    AppWindow* main = app.window("main");
    if (main == nullptr) return;
    main->show();
    main->unminimize();
    main->set_focus();
}

void on_tray_icon_event(AppHandle& app, const TrayIconEvent& event) {
    // Only the release of a left click opens the window, so one press and release act once.
    if (event.kind == TrayIconEvent::Kind::click && event.button == TrayButton::left &&
        event.state == TrayButtonState::released) {
        show_main(app);
    }
}

void on_tray_menu_event(AppHandle& app, const TrayMenuEvent& event) {
    if (event.id == "show") {
        show_main(app);
    } else if (event.id == "quit") {
        app.exit(0);
    }
}

TrayIconOptions main_tray_options(AppHandle& app) {
    TrayIconOptions options;
    options.id = "main";
    options.tooltip = kProductName;
    options.menu = {{"show", "Show " + std::string(kProductName)}, {"quit", "Quit"}};
    options.menu_on_left_click = false;
    options.on_icon_event = [&app](const TrayIconEvent& e) { on_tray_icon_event(app, e); };
    options.on_menu_event = [&app](const TrayMenuEvent& e) { on_tray_menu_event(app, e); };
    return options;
}

void on_second_instance(AppHandle& app, const std::vector<std::string>&, const std::string&) {
    show_main(app);
}

std::expected<TrayIconPtr, std::string>
run_setup(AppHandle& app, AppState& state, Autostart& autostart, const SetupServices& services) {
    AppWindow* main = app.window("main");
    // A missing main window is only logged; later steps that need it are skipped.
    if (main == nullptr) log_line(stderr, "[murvik] main window not found during setup");

    log_line(stdout, "[murvik] started");

    // A seeding failure is logged, and set-up goes on.
    if (auto seeded = services.seed_vocabulary(); !seeded) {
        log_line(stderr, "[murvik] vocabulary seed error: " + seeded.error());
    }

    auto tray = services.create_tray(main_tray_options(app));
    if (!tray) return std::unexpected(tray.error());

    if (main != nullptr) {
        const bool minimized =
            state.settings.with([](const Settings& s) { return s.start_minimized; });
        if (minimized) {
            main->hide();
            reveal_unless_tray_shows(app, **tray, services);
        } else {
            main->show();
        }
    }

    sync_autostart(state, autostart);
    load_configured_model(app, state, services);
    // The caller now owns the tray icon and must keep it alive.
    return std::move(*tray);
}

} // namespace murvik
