// The set-up sequence and the tray/second-launch handlers, with recording fakes.

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "dictation/app_state.hpp"
#include "app/setup.hpp"
#include "platform/linux/xdg_autostart.hpp"
#include "setup_fakes.hpp"

namespace murvik {
namespace {

using testing::FakeApp;
using testing::FakeAutostart;
using testing::Journal;

// Empty SpeechModel used only for pointer identity in the slot.
class FakeModel final : public SpeechModel {};

// Shown by a tray host while the shared flag is up; a test may raise it later.
class FakeTray final : public TrayIcon {
  public:
    // The flag is shared with the Rig, so a test can raise it after the tray exists and is_hosted
    // sees the change.
    explicit FakeTray(std::shared_ptr<bool> hosted) : hosted_(std::move(hosted)) {}
    bool is_hosted() const override { return *hosted_; }

  private:
    std::shared_ptr<bool> hosted_;
};

using PathAnswer = std::expected<std::optional<std::filesystem::path>, std::string>;
using ModelAnswer = std::expected<ModelHandle, std::string>;

// Services that note every call in the application's journal.
struct Rig {
    // app is declared first, so its journal exists before autostart takes a reference to it.
    // Services, windows and autostart all log to that one journal.
    explicit Rig(Settings settings = default_settings(), bool with_main = true,
                 bool entry_present = false, bool query_fails = false)
        : app(with_main), state(std::move(settings)),
          autostart(app.journal, entry_present, query_fails) {}

    SetupServices services() {
        SetupServices s;
        s.seed_vocabulary = [this]() -> std::expected<void, std::string> {
            app.journal.push_back("seed");
            // Setting seed_error makes the seed step fail with that text.
            if (seed_error) return std::unexpected(*seed_error);
            return {};
        };
        // Records the options for later checks. On tray_error no tray is made. Otherwise the
        // shared flag takes tray_hosted before the tray is returned, so set-up's first look sees
        // that value.
        s.create_tray = [this](TrayIconOptions options) -> std::expected<TrayIconPtr, std::string> {
            app.journal.push_back("tray");
            tray_options = std::move(options);
            if (tray_error) return std::unexpected(*tray_error);
            *hosted = tray_hosted;
            return std::make_unique<FakeTray>(hosted);
        };
        s.model_path_if_downloaded = [this](const std::string& name) {
            app.journal.push_back("lookup " + name);
            return path_answer;
        };
        s.create_whisper_context = [this](const std::filesystem::path& path, bool gpu,
                                          std::int32_t device) {
            app.journal.push_back("load " + path.string() + " gpu=" + std::to_string(gpu) +
                                  " device=" + std::to_string(device));
            return model_answer;
        };
        return s;
    }

    // Moves the event loop's clock on by one look, `times` looks at most, while a timer is
    // set; answers how many looks it moved.
    int turn(int times) {
        // Stops early once no timer is pending, so a return below times shows the wait has ended.
        // Output from each round is added to out and err.
        int rounds = 0;
        while (rounds < times && app.timers.pending() > 0) {
            ++rounds;
            ::testing::internal::CaptureStdout();
            ::testing::internal::CaptureStderr();
            app.timers.advance(kTrayLook);
            out += ::testing::internal::GetCapturedStdout();
            err += ::testing::internal::GetCapturedStderr();
        }
        return rounds;
    }

    // Replaces out and err with the output of this run only.
    std::expected<TrayIconPtr, std::string> run() {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        auto result = run_setup(app, state, autostart, services());
        out = ::testing::internal::GetCapturedStdout();
        err = ::testing::internal::GetCapturedStderr();
        return result;
    }

    FakeApp app;
    AppState state;
    FakeAutostart autostart;
    std::optional<std::string> seed_error;
    std::optional<std::string> tray_error;
    bool tray_hosted = true;
    // Starts true, but create_tray overwrites it with tray_hosted on each successful call.
    std::shared_ptr<bool> hosted = std::make_shared<bool>(true);
    PathAnswer path_answer = std::optional<std::filesystem::path>{};
    ModelAnswer model_answer = std::make_shared<FakeModel>();
    TrayIconOptions tray_options;
    std::string out;
    std::string err;
};

// A first run with the default model "base" not downloaded goes through seed, tray, showing the
// window, the autostart query and the lookup, then emits model-missing and leaves transcription
// not ready.
TEST(SetupSequence, FirstRunRunsEveryStepInOrderAndReportsTheMissingModel) {
    Rig rig;
    auto tray = rig.run();
    ASSERT_TRUE(tray) << tray.error();
    ASSERT_NE(*tray, nullptr);

    EXPECT_EQ(rig.app.journal, (Journal{"seed", "tray", "main.show", "autostart.query",
                                        "lookup base", "emit model-missing \"base\""}));
    EXPECT_EQ(rig.out, "[murvik] started\n");
    EXPECT_EQ(rig.err, "");
    EXPECT_FALSE(is_transcription_ready(rig.state));

    const TrayIconOptions& o = rig.tray_options;
    EXPECT_EQ(o.id, "main");
    EXPECT_EQ(o.tooltip, "Murvik");
    ASSERT_EQ(o.menu.size(), 2u);
    EXPECT_EQ(o.menu[0].id, "show");
    EXPECT_EQ(o.menu[0].text, "Show Murvik");
    EXPECT_EQ(o.menu[1].id, "quit");
    EXPECT_EQ(o.menu[1].text, "Quit");
    EXPECT_FALSE(o.menu_on_left_click);
}

// Each row gives the journal after the first four set-up entries, plus the output and readiness
// expected for one lookup and load outcome.
TEST(SetupSequence, ModelOutcomes) {
    struct Case {
        const char* name;
        PathAnswer path;
        ModelAnswer model;
        Journal tail; // the journal after the autostart query
        std::string out;
        std::string err;
        bool loaded;
    };
    const std::filesystem::path file = "/models/ggml-small.bin";
    const Case cases[] = {
        {"name outside the catalogue",
         std::unexpected("Unknown model: small"),
         nullptr,
         {"lookup small", "emit model-error \"Unknown model: small\""},
         "",
         "",
         false},
        {"not downloaded",
         std::optional<std::filesystem::path>{},
         nullptr,
         {"lookup small", "emit model-missing \"small\""},
         "",
         "",
         false},
        {"loaded",
         std::optional(file),
         std::make_shared<FakeModel>(),
         // The shortcut's keys are taken before the page hears of the model.
         {"lookup small", "load /models/ggml-small.bin gpu=0 device=2", "hold Alt+F9",
          "emit model-loaded \"small\""},
         "[murvik] model 'small' loaded\n",
         "",
         true},
        {"load fails",
         std::optional(file),
         std::unexpected("Failed to load model: bad magic"),
         {"lookup small", "load /models/ggml-small.bin gpu=0 device=2",
          "emit model-error \"Failed to load model: bad magic\""},
         "",
         "[murvik] failed to load model: Failed to load model: bad magic\n",
         false},
    };
    // gpu off, device 2 and Alt+F9 are chosen so the load line reads gpu=0 device=2 and the hold
    // entry names this hotkey.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings = default_settings();
        settings.model = "small";
        settings.gpu_enabled = false;
        settings.gpu_device = 2;
        settings.hotkey = "Alt+F9";
        Rig rig(settings);
        rig.path_answer = c.path;
        rig.model_answer = c.model;
        ASSERT_TRUE(rig.run());

        const Journal& j = rig.app.journal;
        ASSERT_GE(j.size(), 4u);
        // Skips seed, tray, main.show and autostart.query, which every row shares.
        EXPECT_EQ(Journal(j.begin() + 4, j.end()), c.tail);
        EXPECT_EQ(rig.out, "[murvik] started\n" + c.out);
        EXPECT_EQ(rig.err, c.err);
        EXPECT_EQ(is_transcription_ready(rig.state), c.loaded);
        if (c.loaded) {
            EXPECT_EQ(rig.state.whisper_context.get(), *c.model);
        }
    }
}

// The configured model's load started before set-up, as the program starts it (beside the
// windows' building), on the state's model lane.
struct EarlyLoad {
    // Starts the load before set-up. The wrapper creates the model, signals entered, then blocks
    // until release, so the test decides when the load ends. It may run only once, because a
    // promise hands out its future only once.
    explicit EarlyLoad(Rig& rig) : rig(rig) {
        SetupServices s = rig.services();
        auto create = s.create_whisper_context;
        started = start_configured_model_load(
            rig.state, s.model_path_if_downloaded,
            [this, create](const std::filesystem::path& path, bool gpu, std::int32_t device) {
                auto answer = create(path, gpu, device);
                entered.set_value();
                release.get_future().wait();
                return answer;
            });
    }
    // started_load lets set-up use this load instead of starting one. Only stdout is captured.
    std::expected<TrayIconPtr, std::string> run_setup_now() {
        SetupServices s = rig.services();
        s.started_load = started;
        ::testing::internal::CaptureStdout();
        auto result = run_setup(rig.app, rig.state, rig.autostart, s);
        rig.out = ::testing::internal::GetCapturedStdout();
        return result;
    }
    // Answers once everything queued on the lane before it has ended.
    std::shared_future<bool> ready_after_the_lane() {
        // after() runs the callback once every job queued before it has ended, so readiness is
        // read after the load. The shared promise stays alive through the capture.
        auto answer = std::make_shared<std::promise<bool>>();
        std::shared_future<bool> future = answer->get_future().share();
        rig.state.model_lane.after([this, answer] { answer->set_value(is_transcription_ready(rig.state)); });
        return future;
    }

    Rig& rig;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_ptr<ConfiguredModelLoad> started;
};

// While a started load still runs, set-up finishes without reporting the model. The report and
// readiness come when the load ends.
TEST(SetupSequence, AnEarlyLoadStillRunningIsReportedWhenItEndsAndAnswersWaitForIt) {
    Settings settings = default_settings();
    settings.model = "small";
    Rig rig(settings);
    rig.path_answer = std::optional<std::filesystem::path>("/models/ggml-small.bin");
    EarlyLoad early(rig);
    // Waiting for entered puts the lookup and load in the journal before any set-up entry.
    early.entered.get_future().wait(); // the load runs before any window step

    auto tray = early.run_setup_now();
    ASSERT_TRUE(tray) << tray.error();
    // The sequence is over, the window shown; the load goes on and nothing is reported yet.
    EXPECT_EQ(rig.app.journal, (Journal{"lookup small", "load /models/ggml-small.bin gpu=1 device=0",
                                        "seed", "tray", "main.show", "autostart.query"}));
    EXPECT_EQ(rig.out, "[murvik] started\n");
    EXPECT_FALSE(is_transcription_ready(rig.state));

    // Asked while the load runs, readiness waits for it and is that of the finished load.
    std::shared_future<bool> ready = early.ready_after_the_lane();
    // Readiness is still pending after 50 ms while the load is blocked, so the answer waits for
    // the load.
    EXPECT_EQ(ready.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    ::testing::internal::CaptureStdout();
    early.release.set_value();
    EXPECT_TRUE(ready.get());
    // The loaded line is printed when the load ends after release, not during set-up.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[murvik] model 'small' loaded\n");
    EXPECT_EQ(Journal(rig.app.journal.end() - 2, rig.app.journal.end()),
              (Journal{"hold Ctrl+Shift+Space", "emit model-loaded \"small\""}));
    // Eight entries: the two load entries, four set-up steps, then hold and emit.
    EXPECT_EQ(rig.app.journal.size(), 8u);
}

// A load that finished before set-up holds its model outside the slot. Set-up's model step puts it
// in, takes the hotkey and announces it last.
TEST(SetupSequence, AnEarlyLoadThatEndedBeforeTheModelStepIsReportedThere) {
    Settings settings = default_settings();
    settings.model = "small";
    Rig rig(settings);
    rig.path_answer = std::optional<std::filesystem::path>("/models/ggml-small.bin");
    EarlyLoad early(rig);
    // Releasing first lets the wrapper return at once. Waiting on the lane then makes sure the
    // load has ended.
    early.release.set_value();
    early.ready_after_the_lane().wait();
    // Loaded, but neither in the slot nor announced before set-up's last step.
    EXPECT_FALSE(is_transcription_ready(rig.state));

    ASSERT_TRUE(early.run_setup_now());
    EXPECT_EQ(rig.app.journal, (Journal{"lookup small", "load /models/ggml-small.bin gpu=1 device=0",
                                        "seed", "tray", "main.show", "autostart.query",
                                        "hold Ctrl+Shift+Space",
                                        "emit model-loaded \"small\""}));
    EXPECT_EQ(rig.out, "[murvik] started\n[murvik] model 'small' loaded\n");
    EXPECT_TRUE(is_transcription_ready(rig.state));
}

TEST(SetupSequence, ALoadedModelReplacesTheOneInTheSlot) {
    Rig rig;
    auto old_model = std::make_shared<FakeModel>();
    rig.state.whisper_context.set(old_model);
    rig.path_answer = std::optional<std::filesystem::path>("/m/ggml-base.bin");
    ASSERT_TRUE(rig.run());
    EXPECT_NE(rig.state.whisper_context.get(), old_model);
    // A use count of 1 means only the test's pointer remains, so the slot dropped its share.
    EXPECT_EQ(old_model.use_count(), 1) << "the slot let go of the old model";
}

// A tray error is returned as set-up's error, and no window, autostart or model step runs.
TEST(SetupSequence, ATrayFailureEndsSetUpBeforeTheLaterSteps) {
    Rig rig;
    rig.tray_error = "Tray icon needs a display";
    auto result = rig.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Tray icon needs a display");
    EXPECT_EQ(rig.app.journal, (Journal{"seed", "tray"}));
}

// A missing main window and a seed error are only logged, and set-up goes on. On stderr the window
// message comes before the seed message, although seed ran first.
TEST(SetupSequence, MissingMainWindowAndSeedErrorAreLoggedAndSetUpGoesOn) {
    Rig rig(default_settings(), /*with_main=*/false);
    rig.seed_error = "DB open error: unable to open database file";
    ASSERT_TRUE(rig.run());
    EXPECT_EQ(rig.app.journal, (Journal{"seed", "tray", "autostart.query", "lookup base",
                                        "emit model-missing \"base\""}));
    EXPECT_EQ(rig.err, "[murvik] main window not found during setup\n"
                       "[murvik] vocabulary seed error: DB open error: unable to open database "
                       "file\n");
    // "started" comes after the window lookup but is on the other stream.
    EXPECT_EQ(rig.out, "[murvik] started\n");
}

// For start_minimized, the window is hidden and, when no tray shows the icon yet, the event loop
// looks again until the grace runs out. If a tray shows it in time the window stays hidden; if
// not, the window is shown.
TEST(SetupSequence, StartMinimizedStaysHiddenUnlessNoTrayShowsTheIconWithinTheGrace) {
    const long looks = kTrayGrace / kTrayLook;
    const std::string hidden = "[murvik] the tray shows the icon; the main window stays hidden\n";
    const std::string no_tray = "[murvik] no tray is showing the icon; showing the main window\n";
    struct Case {
        const char* name;
        bool start_minimized;
        bool hosted_at_start;
        // Counted in turns of the event loop; the row at looks - 1 is the last turn before the
        // grace ends.
        long hosted_after; // looks of the event loop until a tray shows the icon; -1: never
        Journal window;    // window requests, in order, over the whole run
        bool waits;
        bool stays_hidden;
    };
    const Case cases[] = {
        {"shown", false, true, -1, {"main.show"}, false, false},
        {"shown without a tray", false, false, -1, {"main.show"}, false, false},
        {"tray already showing it", true, true, -1, {"main.hide"}, false, true},
        {"tray shows it a moment later", true, false, 3, {"main.hide"}, true, true},
        {"tray shows it at the last look", true, false, looks - 1, {"main.hide"}, true, true},
        {"no tray", true, false, -1, {"main.hide", "main.show"}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings = default_settings();
        settings.start_minimized = c.start_minimized;
        Rig rig(settings);
        rig.tray_hosted = c.hosted_at_start;
        auto tray = rig.run();
        ASSERT_TRUE(tray);
        // Set-up goes on at once; the wait is the event loop's.
        const Journal after_tray(rig.app.journal.begin() + 2, rig.app.journal.end());
        // Only the first window request happens during the run itself; the later main.show in the
        // "no tray" row comes from the timer.
        Journal expected{c.window.front()};
        if (c.waits) expected.push_back("after 250 ms");
        expected.insert(expected.end(), {"autostart.query", "lookup base",
                                         "emit model-missing \"base\""});
        EXPECT_EQ(after_tray, expected);

        if (c.hosted_after >= 0) {
            // Turning exactly hosted_after times with the timer still pending shows the wait is
            // still on; raising the flag lets the next look find the tray.
            EXPECT_EQ(rig.turn(static_cast<int>(c.hosted_after)), c.hosted_after);
            EXPECT_EQ(rig.app.timers.pending(), 1u) << "still waiting for the tray";
            *rig.hosted = true;
        }
        // Extra turns are harmless, because turn stops once no timer is pending.
        rig.turn(static_cast<int>(looks) + 5);
        EXPECT_EQ(rig.app.timers.pending(), 0u) << "the wait ends within the grace period";

        Journal window;
        for (const std::string& entry : rig.app.journal)
            if (entry.starts_with("main.")) window.push_back(entry);
        EXPECT_EQ(window, c.window);
        EXPECT_EQ(rig.out.find(hidden) != std::string::npos, c.stays_hidden) << rig.out;
        // The no-tray message goes to stderr exactly when the window was meant to start minimized
        // but ends up shown.
        EXPECT_EQ(rig.err.find(no_tray) != std::string::npos,
                  c.start_minimized && !c.stays_hidden)
            << rig.err;
    }
}

// With no tray, the window stays hidden for looks - 1 turns and is shown on the last turn. The
// returned tray must stay alive, because the wait looks at it.
TEST(SetupSequence, WithoutATrayTheMainWindowIsShownAtTheEndOfTheGraceNotBefore) {
    Settings settings = default_settings();
    settings.start_minimized = true;
    Rig rig(settings);
    rig.tray_hosted = false;
    auto tray = rig.run(); // the wait looks at it: it lives as long as the program
    ASSERT_TRUE(tray);
    const long looks = kTrayGrace / kTrayLook;
    EXPECT_EQ(rig.turn(static_cast<int>(looks) - 1), looks - 1);
    EXPECT_EQ(std::count(rig.app.journal.begin(), rig.app.journal.end(), "main.show"), 0);
    rig.turn(1);
    EXPECT_EQ(std::count(rig.app.journal.begin(), rig.app.journal.end(), "main.show"), 1);
    EXPECT_EQ(rig.app.timers.pending(), 0u);
}

TEST(SetupSequence, AutostartEntryIsBroughtInLineWithTheSetting) {
    struct Case {
        bool setting;
        bool present;
        bool query_fails;
        Journal calls;
        bool present_after;
    };
    // A failed query counts as no entry. With the setting on, enable is called anyway; with it
    // off, nothing is deleted.
    const Case cases[] = {
        {true, true, false, {"autostart.query"}, true},
        {true, false, false, {"autostart.query", "autostart.enable"}, true},
        {true, false, true, {"autostart.query", "autostart.enable"}, true},
        {false, true, false, {"autostart.query", "autostart.disable"}, false},
        {false, false, false, {"autostart.query"}, false},
        // A failed query counts as no entry, so nothing is deleted.
        {false, true, true, {"autostart.query"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "setting=" << c.setting << " present=" << c.present
                                          << " query_fails=" << c.query_fails);
        Settings settings = default_settings();
        settings.autostart = c.setting;
        Rig rig(settings, true, c.present, c.query_fails);
        ASSERT_TRUE(rig.run());
        Journal calls;
        for (const auto& e : rig.app.journal)
            if (e.starts_with("autostart.")) calls.push_back(e);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(rig.autostart.present(), c.present_after);
    }
}

// Only a left-button click in the released state shows, unminimizes and focuses the main window;
// every other kind, button or state does nothing.
TEST(TrayHandlers, OnlyALeftReleaseShowsTheMainWindow) {
    using K = TrayIconEvent::Kind;
    using B = TrayButton;
    using S = TrayButtonState;
    struct Case {
        TrayIconEvent event;
        bool shows;
    };
    const Case cases[] = {
        {{K::click, B::left, S::released, 0}, true},
        {{K::click, B::left, S::pressed, 0}, false},
        {{K::double_click, B::left, S::pressed, 0}, false},
        {{K::double_click, B::left, S::released, 0}, false},
        {{K::click, B::right, S::released, 0}, false},
        {{K::click, B::middle, S::released, 0}, false},
        {{K::enter, B::left, S::released, 0}, false},
        {{K::move, B::left, S::released, 0}, false},
        {{K::leave, B::left, S::released, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind=" << static_cast<int>(c.event.kind)
                                          << " button=" << static_cast<int>(c.event.button)
                                          << " state=" << static_cast<int>(c.event.state));
        FakeApp app;
        on_tray_icon_event(app, c.event);
        const Journal shown{"main.show", "main.unminimize", "main.set_focus"};
        EXPECT_EQ(app.journal, c.shows ? shown : Journal());
    }
}

// Menu ids must match exactly: case, trailing spaces and the empty id all do nothing.
TEST(TrayHandlers, MenuIdsCompareExactly) {
    struct Case {
        const char* id;
        Journal journal;
    };
    const Case cases[] = {
        {"show", {"main.show", "main.unminimize", "main.set_focus"}},
        {"quit", {"exit 0"}},
        {"Show", {}},
        {"QUIT", {}},
        {"quit ", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        FakeApp app;
        on_tray_menu_event(app, TrayMenuEvent{c.id, 0});
        EXPECT_EQ(app.journal, c.journal);
    }
}

// The arguments and working folder are ignored. Clearing the journal drops the hide entry, so only
// the three showing calls remain. Without a main window, nothing happens.
TEST(SecondLaunch, ShowsUnminimisesAndFocusesAHiddenMainWindowWhateverTheArguments) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"murvik", "--flag", "file.txt"}}) {
        FakeApp app;
        app.window("main")->hide(); // as after start_minimized
        app.journal.clear();
        on_second_instance(app, args, "/tmp");
        EXPECT_EQ(app.journal, (Journal{"main.show", "main.unminimize", "main.set_focus"}));
    }
    FakeApp without_main(/*with_main=*/false);
    on_second_instance(without_main, {}, "/");
    EXPECT_TRUE(without_main.journal.empty());
}

} // namespace
} // namespace murvik

namespace murvik {
namespace {

// The same table against a real autostart folder. A symlink loop in the entry's place
// makes the real query fail.
TEST(SetupSequence, AutostartAgainstARealEntryFolder) {
    // broken is a symlink pointing at itself. after names what should be at the path afterwards:
    // the new entry, the untouched marker, nothing, or the loop.
    enum class Entry { absent, present, broken };
    struct Case {
        bool setting;
        Entry entry;
        const char* after; // "entry", "marker", "none" or "loop"
    };
    const Case cases[] = {
        {true, Entry::present, "marker"}, {true, Entry::absent, "entry"},
        {true, Entry::broken, "entry"},   {false, Entry::present, "none"},
        {false, Entry::absent, "none"},   {false, Entry::broken, "loop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "setting=" << c.setting << " entry=" << static_cast<int>(c.entry));
        testing::TempHome home;
        const std::filesystem::path file =
            home.root() / "config/autostart/com.murvik.murvik.desktop";
        std::filesystem::create_directories(file.parent_path());
        if (c.entry == Entry::present) std::ofstream(file) << "marker";
        // Resolving a link that points to itself loops, so the real entry's query fails.
        if (c.entry == Entry::broken) std::filesystem::create_symlink(file, file);
        XdgAutostart autostart(file, "/usr/bin/murvik");

        Settings settings = default_settings();
        settings.autostart = c.setting;
        Rig rig(settings);
        ::testing::internal::CaptureStdout();
        auto result = run_setup(rig.app, rig.state, autostart, rig.services());
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(result);

        const std::string after = c.after;
        std::error_code ec;
        if (after == "none") {
            // symlink_status looks at the link itself, so this passes only when neither a file nor
            // a link is left.
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));
        } else if (after == "loop") {
            EXPECT_TRUE(std::filesystem::is_symlink(file));
        } else {
            // Requires a regular file, not a link to one, so a broken entry must have been
            // replaced.
            ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
            std::ifstream in(file);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            if (after == "marker") {
                EXPECT_EQ(text, "marker") << "an entry already present is not rewritten";
            } else {
                // A freshly written entry must contain an Exec= line and the program path passed
                // to XdgAutostart.
                EXPECT_TRUE(text.find("Exec=") != std::string::npos &&
                            text.find("/usr/bin/murvik") != std::string::npos)
                    << text;
            }
        }
    }
}

} // namespace
} // namespace murvik
