// get_settings and save_settings against a real settings.json in a throw-away home.

#include <fstream>
#include "../support/memory_credential_store.hpp"
#include <sstream>

#include <future>

#include <gtest/gtest.h>

#include "dictation/app_state.hpp"
#include "app/settings_commands.hpp"
#include "platform/credential_store.hpp"
#include "platform/linux/xdg_autostart.hpp"
#include "settings/folders.hpp"
#include "setup_fakes.hpp"

namespace murvik {
namespace {

using testing::FakeAutostart;
using testing::Journal;
using testing::TempHome;

using MemoryStore = MemoryCredentialStore;

// Empty SpeechModel; its instances serve only as distinct pointers, so a test can tell by identity
// which model is in the slot.
class FakeModel final : public SpeechModel {};

using PathAnswer = std::expected<std::optional<std::filesystem::path>, std::string>;
using ModelAnswer = std::expected<ModelHandle, std::string>;

// save_settings with its answer awaited (a GPU reload answers from the model lane).
std::expected<void, std::string> save_and_wait(AppState& state, Autostart& autostart,
                                               const SettingsServices& services,
                                               const Settings& next) {
    // The promise turns the callback into a blocking return, whether save_settings answers inline
    // or later from the model lane. The callback must run exactly once: get() waits until it does,
    // and a second set_value would throw std::future_error.
    std::promise<std::expected<void, std::string>> answer;
    save_settings(state, autostart, services, next,
                  [&answer](std::expected<void, std::string> r) { answer.set_value(std::move(r)); });
    return answer.get_future().get();
}

// Reads the whole file into a string; if the file cannot be opened, nothing is streamed and the
// answer is an empty string.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Members are built in declaration order. home comes first, so its environment variables are set
// before the other members are built, and it is destroyed last. journal comes before autostart,
// which keeps a reference to it.
struct Rig {
    // entry_present says whether the fake autostart entry exists before the save.
    explicit Rig(Settings live = default_settings(), bool entry_present = false)
        : state(live), autostart(journal, entry_present) {}

    // Each call builds fresh services whose callbacks capture this, so the Rig must outlive any
    // job that runs them. Lookups and loads are journaled, so an empty journal shows that no
    // reload was attempted.
    SettingsServices services() {
        SettingsServices s;
        // Goes through the real settings writer with the in-memory store, so a saved key ends up
        // in store.secret.
        s.save_settings_file = [this](const Settings& settings) {
            return save_settings_file(settings, store);
        };
        s.model_path_if_downloaded = [this](const std::string& name) {
            journal.push_back("lookup " + name);
            // Returns whatever answer the test set. The default, an empty optional, is the
            // not-downloaded case.
            return path_answer;
        };
        s.create_whisper_context = [this](const std::filesystem::path& path, bool gpu,
                                          std::int32_t device) {
            journal.push_back("load " + path.string() + " gpu=" + std::to_string(gpu) +
                              " device=" + std::to_string(device));
            return model_answer;
        };
        return s;
    }

    // Stderr is captured over the whole awaited save, so text printed from the lane before the
    // answer, such as a failed GPU reload, ends up in err.
    std::expected<void, std::string> save(const Settings& s) {
        ::testing::internal::CaptureStderr();
        auto result = save_and_wait(state, autostart, services(), s);
        err = ::testing::internal::GetCapturedStderr();
        return result;
    }

    TempHome home;
    MemoryStore store;
    Journal journal;
    AppState state;
    FakeAutostart autostart;
    // Per-case canned answers; tests overwrite them before calling save.
    PathAnswer path_answer = std::optional<std::filesystem::path>{};
    ModelAnswer model_answer = std::make_shared<FakeModel>();
    std::string err;
};

// Checks that get_settings answers the live in-memory record with its fixed key order and the API
// key, and that it never touches settings.json.
TEST(GetSettings, AnswersTheLiveRecordInKeyOrderWithTheKey) {
    Rig rig;
    // A dictation start changes the live language and mode without saving them.
    rig.state.settings.with([](Settings& s) {
        s.language = "tr";
        s.mode = "code";
        s.ai_api_key = "gsk-live";
    });
    // ordered_json keeps insertion order, so items() yields keys in the order get_settings added
    // them. The key-order check relies on this.
    const nlohmann::ordered_json answer = get_settings(rig.state);
    std::vector<std::string> keys;
    for (const auto& item : answer.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"language", "ui_language", "mode", "hotkey",
                                              "recording_mode", "model", "gpu_enabled",
                                              "gpu_device", "auto_paste", "theme",
                                              "start_minimized", "autostart", "ai_polish_enabled",
                                              "ai_provider", "ai_model", "ai_api_key"}));
    EXPECT_EQ(answer["language"], "tr");
    EXPECT_EQ(answer["mode"], "code");
    EXPECT_EQ(answer["ai_api_key"], "gsk-live");
    EXPECT_EQ(answer["gpu_device"], 0);
    // No file exists afterwards, so reading the settings wrote nothing.
    EXPECT_FALSE(std::filesystem::exists(rig.home.app_data() / "settings.json"));
}

TEST(SaveSettings, AThemeChangeRewritesTheFileAndTouchesNothingElse) {
    Rig rig;
    // With a model in the slot a reload could happen. The empty journal later therefore shows that
    // a theme-only change triggers no lookup and no load.
    rig.state.whisper_context.set(std::make_shared<FakeModel>());
    Settings next = default_settings();
    next.theme = "dark";
    next.ai_api_key = "gsk-secret";
    ASSERT_TRUE(rig.save(next));

    EXPECT_EQ(rig.state.settings.get(), next);
    const auto written = settings_from_json(read_file(rig.home.app_data() / "settings.json"));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->theme, "dark");
    // The written file carries an empty key while the store holds the real one, so the secret
    // never reaches settings.json.
    EXPECT_EQ(written->ai_api_key, "") << "the key lives in the credential store";
    EXPECT_EQ(rig.store.secret, "gsk-secret");
    EXPECT_TRUE(rig.journal.empty()) << rig.journal.front();
    EXPECT_EQ(rig.err, "");
}

// The fake entry is enabled or disabled only when autostart differs between the live and the next
// settings. The entry's own state is never checked here.
TEST(SaveSettings, TheAutostartEntryChangesOnlyWithTheSetting) {
    struct Case {
        bool live;
        bool next;
        bool entry_present;
        Journal calls;
        bool present_after;
    };
    // Fields are live, next, entry present before, expected calls, and entry present after. In row
    // one, false to true with no entry gives one enable and leaves an entry. In the last row, true
    // to true with no entry makes no call, so the entry stays absent.
    const Case cases[] = {
        {false, true, false, {"autostart.enable"}, true},
        {true, false, true, {"autostart.disable"}, false},
        {true, true, true, {}, true},
        {false, false, false, {}, false},
        // Out of line already: only the next start's set-up repairs it.
        {true, true, false, {}, false},
    };
    // A new Rig per case keeps homes, journals and entries from carrying over.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.live << " -> " << c.next);
        Settings live = default_settings();
        live.autostart = c.live;
        Rig rig(live, c.entry_present);
        Settings next = live;
        next.autostart = c.next;
        ASSERT_TRUE(rig.save(next));
        EXPECT_EQ(rig.journal, c.calls);
        EXPECT_EQ(rig.autostart.present(), c.present_after);
        EXPECT_EQ(rig.state.settings.get().autostart, c.next);
    }
}

// The reload happens only when a model is loaded and gpu_enabled or gpu_device changes. Every
// outcome still answers success, with the new settings live.
TEST(SaveSettings, GpuChoiceReloadsOnlyALoadedModel) {
    const std::filesystem::path file = "/models/ggml-base.bin";
    struct Case {
        const char* name;
        bool loaded;
        bool gpu_enabled;    // new value; live is true
        std::int32_t device; // new value; live is 0
        PathAnswer path;
        ModelAnswer model;
        Journal calls;
        bool replaced;
        std::string err;
    };
    // Traced: in "device change reloads" the device goes from 0 to 3 with a model loaded, giving
    // lookup base and then a load with gpu=1 device=3, and the new model replaces the old. An
    // empty or failing lookup stops before any load and prints nothing. A failing load keeps the
    // old model and prints to stderr.
    const Case cases[] = {
        {"device change without a model",
         false,
         true,
         1,
         std::optional(file),
         nullptr,
         {},
         false,
         ""},
        {"no GPU change", true, true, 0, std::optional(file), nullptr, {}, false, ""},
        {"enabled change reloads",
         true,
         false,
         0,
         std::optional(file),
         std::make_shared<FakeModel>(),
         {"lookup base", "load /models/ggml-base.bin gpu=0 device=0"},
         true,
         ""},
        {"device change reloads",
         true,
         true,
         3,
         std::optional(file),
         std::make_shared<FakeModel>(),
         {"lookup base", "load /models/ggml-base.bin gpu=1 device=3"},
         true,
         ""},
        {"model not downloaded",
         true,
         false,
         0,
         std::optional<std::filesystem::path>{},
         nullptr,
         {"lookup base"},
         false,
         ""},
        {"lookup error",
         true,
         false,
         0,
         std::unexpected("Unknown model: base"),
         nullptr,
         {"lookup base"},
         false,
         ""},
        {"reload fails",
         true,
         false,
         0,
         std::optional(file),
         std::unexpected("Failed to load model: out of memory"),
         {"lookup base", "load /models/ggml-base.bin gpu=0 device=0"},
         false,
         "[murvik] GPU reload failed: Failed to load model: out of memory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Placed in the slot only in loaded rows, so an unreplaced slot must hold either this
        // model or null.
        auto old_model = std::make_shared<FakeModel>();
        if (c.loaded) rig.state.whisper_context.set(old_model);
        rig.path_answer = c.path;
        rig.model_answer = c.model;
        Settings next = default_settings();
        next.gpu_enabled = c.gpu_enabled;
        next.gpu_device = c.device;

        ASSERT_TRUE(rig.save(next)) << "the reload never turns the answer into an error";
        EXPECT_EQ(rig.journal, c.calls);
        EXPECT_EQ(rig.err, c.err);
        EXPECT_EQ(rig.state.settings.get(), next);
        const ModelHandle now = rig.state.whisper_context.get();
        if (c.replaced) {
            // Dereferences the expected model answer; it is reached only in replaced rows, whose
            // answer holds a model.
            EXPECT_EQ(now, *c.model);
        } else {
            EXPECT_EQ(now, c.loaded ? ModelHandle(old_model) : nullptr);
        }
    }
}

// A reload asked for while the lane is busy is queued behind the running job. The file and the
// live record change at once, and only the answer waits.
TEST(SaveSettings, AReloadAskedWhileALoadRunsComesAfterItWithoutHoldingTheCaller) {
    Rig rig;
    auto old_model = std::make_shared<FakeModel>();
    rig.path_answer = std::optional<std::filesystem::path>("/models/ggml-base.bin");
    // A load under way on the lane, which ends with a model in the slot.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // This job blocks the lane until release and then fills the slot, so the reload queued after
    // it finds a model to replace.
    rig.state.model_lane.queue([&rig, old_model, released] {
        released.wait();
        rig.state.whisper_context.set(old_model);
    });

    Settings next = default_settings();
    next.gpu_enabled = false;
    std::promise<std::expected<void, std::string>> answer;
    auto answered = answer.get_future();
    save_settings(rig.state, rig.autostart, rig.services(), next,
                  [&answer](std::expected<void, std::string> r) { answer.set_value(std::move(r)); });
    // Saved and live at once; the reload, and so the answer, wait for the load.
    EXPECT_EQ(rig.state.settings.get(), next);
    EXPECT_EQ(nlohmann::json::parse(read_file(rig.home.app_data() / "settings.json"))["gpu_enabled"],
              false);
    // save_settings has already returned, while the answer is still pending after 50 ms. The
    // caller is not held, but the answer waits for the reload.
    EXPECT_EQ(answered.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // Nothing is journaled yet: the reload's lookup is still queued behind the blocked job.
    EXPECT_TRUE(rig.journal.empty());

    // Unblocking lets the earlier job put old_model in the slot. The reload then runs and sends
    // the answer.
    release.set_value();
    ASSERT_TRUE(answered.get());
    // The model of the load was there to reload, with the new choice.
    EXPECT_EQ(rig.journal, (Journal{"lookup base", "load /models/ggml-base.bin gpu=0 device=0"}));
    // The reload swapped the load's model for the loader's answer, built with gpu=0 from the new
    // settings.
    EXPECT_EQ(rig.state.whisper_context.get(), *rig.model_answer);
}

// A failed write answers its error, and nothing else changes: the live record, the autostart entry
// and the loaded model all stay as they were.
TEST(SaveSettings, AFailedSaveAnswersItsErrorAndKeepsEverything) {
    Settings live = default_settings();
    live.theme = "light";
    Rig rig(live);
    auto old_model = std::make_shared<FakeModel>();
    rig.state.whisper_context.set(old_model);
    // A folder where settings.json belongs makes the write fail, for root too.
    std::filesystem::create_directories(rig.home.app_data() / "settings.json");

    // Changing theme, autostart and GPU together shows that each side effect is skipped after the
    // failed write.
    Settings next = live;
    next.theme = "dark";
    next.autostart = true;
    next.gpu_enabled = false;
    auto result = rig.save(next);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Write error: ")) << result.error();
    // Both get_settings and the raw record still show the old theme, so the live record was not
    // updated before the write failed.
    EXPECT_EQ(get_settings(rig.state)["theme"], "light");
    EXPECT_EQ(rig.state.settings.get(), live);
    EXPECT_TRUE(rig.journal.empty()) << rig.journal.front();
    EXPECT_FALSE(rig.autostart.present());
    EXPECT_EQ(rig.state.whisper_context.get(), old_model);
}

} // namespace
} // namespace murvik

namespace murvik {
namespace {

// Uses the real autostart entry file. Turning the setting on creates the file, a save that leaves
// it unchanged does not rewrite it, and turning it off deletes it.
TEST(SaveSettings, AutostartTogglesTheRealEntryAndLeavesItAloneOtherwise) {
    testing::TempHome home;
    const std::filesystem::path file = home.root() / "config/autostart/com.murvik.murvik.desktop";
    XdgAutostart autostart(file, "/usr/bin/murvik");
    MemoryStore store;
    AppState state(default_settings());
    // Lookup and loader are left empty. No model is in the slot, and these saves change only
    // autostart and theme.
    const SettingsServices services{
        [&store](const Settings& s) { return save_settings_file(s, store); }, nullptr, nullptr};
    Settings next = default_settings();

    next.autostart = true;
    ASSERT_TRUE(save_and_wait(state, autostart, services, next));
    ASSERT_TRUE(std::filesystem::is_regular_file(file));

    // Replacing the entry's text with a marker makes any later rewrite visible.
    std::ofstream(file) << "marker"; // any rewrite would lose this
    next.theme = "dark";
    ASSERT_TRUE(save_and_wait(state, autostart, services, next));
    EXPECT_EQ(read_file(file), "marker");

    next.autostart = false;
    ASSERT_TRUE(save_and_wait(state, autostart, services, next));
    EXPECT_FALSE(std::filesystem::exists(file));
}

} // namespace
} // namespace murvik
