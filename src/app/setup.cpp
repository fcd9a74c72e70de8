/*
 * Runs the host's set-up sequence and delivers the configured model's load result. run_setup logs,
 * seeds the vocabulary, builds the tray, hides or shows the main window and aligns the autostart
 * entry with settings. It then hands the model outcome to ConfiguredModelLoad, which keeps the
 * outcome and the app/state targets under one mutex. finish (from the model lane) and report_to
 * (from set-up) may arrive in either order; whichever supplies the last piece emits, once. The
 * tray icon and menu handlers bring the main window forward or exit.
 */
#include "app/setup.hpp"

#include <cstdio>
#include <memory>
#include <string_view>

#include "dictation/app_state.hpp"
#include "platform/app_handle.hpp"
#include "platform/autostart.hpp"
#include "util/forward_error.hpp"
#include "util/identity.hpp"

namespace murvik {

namespace {

// Flushed after each line, so lines show at once even when the stream is buffered.
void log_line(std::FILE* stream, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void sync_autostart(AppState& state, Autostart& autostart) {
    const bool wanted = state.settings.with([](const Settings& s) { return s.autostart; });
    // A failed query counts as "no entry", so a wanted entry gets (re)created.
    const bool present = autostart.is_enabled().value_or(false);
    // Only a mismatch touches the entry, and the results of enable and disable are ignored.
    if (wanted && !present) {
        (void)autostart.enable();
    } else if (!wanted && present) {
        (void)autostart.disable();
    }
}

constexpr std::string_view kStaysHidden = "[murvik] the tray shows the icon; the main window stays hidden";
constexpr std::string_view kNoTray = "[murvik] no tray is showing the icon; showing the main window";

// One look every kTrayLook, `looks_left` of them at most, each set by the one before.
void look_for_tray(AppHandle& app, const TrayIcon& tray, long looks_left) {
    // Each look schedules the next from inside its callback, so at most one look is pending. app
    // and tray are captured by reference and must outlive the looks.
    app.run_after(kTrayLook, [&app, &tray, looks_left] {
        if (tray.is_hosted()) {
            log_line(stdout, kStaysHidden);
            return;
        }
        // looks_left includes this look, so with 1 left this look is the last and a failure
        // reveals the window.
        if (looks_left > 1) {
            look_for_tray(app, tray, looks_left - 1);
            return;
        }
        log_line(stderr, kNoTray);
        // With no main window the search simply ends, after the log line.
        if (AppWindow* main = app.window("main")) main->show();
    });
}

// Hidden with no tray to bring it back, the program could not be reached at all: the window
// is shown unless a tray shows the icon within the grace period. `tray` lives as long as
// the program.
void reveal_unless_tray_shows(AppHandle& app, const TrayIcon& tray) {
    if (tray.is_hosted()) {
        log_line(stdout, kStaysHidden);
        return;
    }
    // 10000 ms / 250 ms gives 40 looks, the last about 10 s after the window was hidden.
    look_for_tray(app, tray, kTrayGrace / kTrayLook);
}

} // namespace

// out.model is set first, so every kind carries the configured name. A lookup error, a null path
// (not downloaded), a load error or a loaded handle each yield one kind; the load uses the GPU
// choice from the given settings.
ConfiguredModelLoad::Outcome ConfiguredModelLoad::run(const Settings& settings,
                                                      const ModelLookup& lookup,
                                                      const ModelLoader& load) {
    Outcome out;
    out.model = settings.model;
    auto path = lookup(settings.model);
    if (!path) {
        out.kind = Outcome::Kind::lookup_error;
        out.error = path.error();
        return out;
    }
    if (!*path) {
        out.kind = Outcome::Kind::missing;
        return out;
    }
    auto model = load(**path, settings.gpu_enabled, settings.gpu_device);
    if (!model) {
        out.kind = Outcome::Kind::load_error;
        out.error = model.error();
        return out;
    }
    out.kind = Outcome::Kind::loaded;
    out.handle = std::move(*model);
    return out;
}

// Reports at once if set-up has already called report_to; otherwise the outcome waits in outcome_.
void ConfiguredModelLoad::finish(Outcome outcome) {
    std::unique_lock lock(mutex_);
    outcome_ = std::move(outcome);
    report_if_due(std::move(lock));
}

// Records where to report. If the load has already finished, the outcome goes out now, on this
// thread.
void ConfiguredModelLoad::report_to(AppHandle& app, AppState& state) {
    std::unique_lock lock(mutex_);
    app_ = &app;
    state_ = &state;
    report_if_due(std::move(lock));
}

// The lock is taken by value so it can be released before anything is emitted. reported_ makes
// every later finish or report_to a no-op.
void ConfiguredModelLoad::report_if_due(std::unique_lock<std::mutex> lock) {
    if (reported_ || !outcome_ || app_ == nullptr) return;
    reported_ = true;
    Outcome out = std::move(*outcome_);
    outcome_.reset();
    AppHandle& app = *app_;
    AppState& state = *state_;
    // Released before emitting, so no AppHandle or AppState call runs while mutex_ is held.
    lock.unlock();
    using Kind = Outcome::Kind;
    switch (out.kind) {
    case Kind::lookup_error:
        app.emit("model-error", out.error);
        break;
    case Kind::missing:
        app.emit("model-missing", out.model);
        break;
    case Kind::load_error:
        log_line(stderr, "[murvik] failed to load model: " + out.error);
        app.emit("model-error", out.error);
        break;
    case Kind::loaded:
        state.whisper_context.set(std::move(out.handle));
        // The page registers the shortcut when it hears of the model, once it has laid out
        // its home view; the keys are taken now and handed over to that registration.
        app.hold_shortcut(state.settings.with([](const Settings& s) { return s.hotkey; }));
        app.emit("model-loaded", out.model);
        log_line(stdout, "[murvik] model '" + out.model + "' loaded");
        break;
    }
}

std::shared_ptr<ConfiguredModelLoad> start_configured_model_load(AppState& state,
                                                                 ModelLookup lookup,
                                                                 ModelLoader load) {
    // Shared, so the queued job keeps the object alive even if the caller drops its pointer before
    // the load ends.
    auto started = std::make_shared<ConfiguredModelLoad>();
    // The values set-up would copy: nothing can change the settings before the loop runs.
    const Settings settings = state.settings.get();
    state.model_lane.queue([started, settings, lookup = std::move(lookup),
                            load = std::move(load)] {
        started->finish(ConfiguredModelLoad::run(settings, lookup, load));
    });
    return started;
}

void show_main(AppHandle& app) {
    AppWindow* main = app.window("main");
    if (main == nullptr) return;
    main->show();
    main->unminimize();
    main->set_focus();
}

void on_tray_icon_event(AppHandle& app, const TrayIconEvent& event) {
    // Only the release of a left click opens the window; presses and other buttons are ignored
    // here.
    if (event.kind == TrayIconEvent::Kind::click && event.button == TrayButton::left &&
        event.state == TrayButtonState::released) {
        show_main(app);
    }
}

void on_tray_menu_event(AppHandle& app, const TrayMenuEvent& event) {
    // These ids match those set in main_tray_options; any other id does nothing.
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
    // A missing main window is logged but not fatal, and the window steps below are skipped.
    AppWindow* main = app.window("main");
    if (main == nullptr) log_line(stderr, "[murvik] main window not found during setup");

    log_line(stdout, "[murvik] started");

    // A failed vocabulary seed is only logged. The tray is the one step whose failure ends set-up.
    if (auto seeded = services.seed_vocabulary(); !seeded) {
        log_line(stderr, "[murvik] vocabulary seed error: " + seeded.error());
    }

    auto tray = services.create_tray(main_tray_options(app));
    if (!tray) return forward_error(tray);

    if (main != nullptr) {
        const bool minimized =
            state.settings.with([](const Settings& s) { return s.start_minimized; });
        if (minimized) {
            main->hide();
            // Hidden at start, the window can only be brought back through the tray, hence the
            // watch.
            reveal_unless_tray_shows(app, **tray);
        } else {
            main->show();
        }
    }

    sync_autostart(state, autostart);

    std::shared_ptr<ConfiguredModelLoad> load = services.started_load;
    // Without a pre-started load, the model is looked up and loaded here, within this call, before
    // it is reported.
    if (!load) {
        load = std::make_shared<ConfiguredModelLoad>();
        load->finish(ConfiguredModelLoad::run(state.settings.get(), services.model_path_if_downloaded,
                                              services.create_whisper_context));
    }
    load->report_to(app, state);
    return std::move(*tray);
}

} // namespace murvik
