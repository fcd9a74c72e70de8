// get_diagnostics with the real data folders and catalogue in a throw-away home.

#include <fstream>

#include <gtest/gtest.h>

#include "dictation/app_state.hpp"
#include "app/diagnostics.hpp"
#include "model/catalogue.hpp"
#include "settings/folders.hpp"
#include "setup_fakes.hpp"

namespace murvik {
namespace {

using testing::TempHome;

// Uses the real folder and model functions, so the tests see actual folder creation and file
// checks.
DiagnosticsServices real_services() {
    return {app_data_dir, models_dir, model_path_if_downloaded};
}

TEST(Diagnostics, DefaultsWithNoModelInKeyOrder) {
    TempHome home;
    AppState state(default_settings());
    auto d = get_diagnostics(state, real_services());
    ASSERT_TRUE(d) << d.error();

    const nlohmann::ordered_json j = to_json(*d);
    std::vector<std::string> keys;
    for (const auto& item : j.items())
        keys.push_back(item.key());
    // ordered_json keeps insertion order, so this pins the key order that to_json writes.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "app_version", "os", "active_model", "active_model_downloaded", "hotkey",
                        "language", "mode", "app_data_dir", "models_dir", "privacy_summary"}));
    // Printed whole (as the settings view copies it), the order survives.
    EXPECT_TRUE(j.dump(2).find("\"app_version\"") < j.dump(2).find("\"privacy_summary\""));

    EXPECT_EQ(j["app_version"], "1.5.0");
    EXPECT_EQ(j["os"], "linux");
    // The state was built from default_settings, whose model is base, and a fresh home has no file
    // for it.
    EXPECT_EQ(j["active_model"], "base");
    EXPECT_EQ(j["active_model_downloaded"], false);
    EXPECT_EQ(j["hotkey"], "Ctrl+Shift+Space");
    EXPECT_EQ(j["language"], "auto");
    EXPECT_EQ(j["mode"], "dictate");
    EXPECT_EQ(j["app_data_dir"], (home.app_data()).string());
    EXPECT_EQ(j["models_dir"], (home.app_data() / "models").string());
    EXPECT_TRUE(std::filesystem::is_directory(home.app_data() / "models"))
        << "asking for diagnostics creates the folders";
}

TEST(Diagnostics, PrivacySummaryNamesEverythingThatUsesTheNetwork) {
    const std::string s = kPrivacySummary;
    EXPECT_TRUE(s.starts_with("Transcription runs locally. ")) << s;
    // Exactly two sentences.
    EXPECT_EQ(std::count(s.begin(), s.end(), '.'), 2) << s;
    EXPECT_TRUE(s.ends_with("."));
    // Each topic must appear word for word, so rewording one in the summary fails here.
    for (const char* topic : {"model downloads", "AI polish", "API key", "fonts"}) {
        EXPECT_NE(s.find(topic), std::string::npos) << topic;
    }
}

TEST(Diagnostics, ModelPresenceAndLiveValues) {
    TempHome home;
    ASSERT_TRUE(models_dir());
    // Only the file's presence is checked, so any content makes "small" count as downloaded, while
    // "base" and "huge" have no file.
    std::ofstream(home.app_data() / "models" / "ggml-small.bin") << "not really a model";

    struct Case {
        const char* model;
        bool downloaded;
    };
    for (const Case& c : {Case{"small", true}, Case{"base", false}, Case{"huge", false}}) {
        SCOPED_TRACE(c.model);
        Settings s = default_settings();
        s.model = c.model;
        AppState state(s);
        // A dictation start changed these without saving them.
        state.settings.with([](Settings& live) {
            live.language = "tr";
            live.mode = "code";
        });
        // Read after the change, so the result must carry tr and code rather than the defaults
        // auto and dictate.
        auto d = get_diagnostics(state, real_services());
        ASSERT_TRUE(d) << d.error();
        EXPECT_EQ(d->active_model, c.model);
        EXPECT_EQ(d->active_model_downloaded, c.downloaded);
        EXPECT_EQ(d->language, "tr");
        EXPECT_EQ(d->mode, "code");
    }
}

TEST(Diagnostics, FolderFailuresAnswerTheFolderError) {
    TempHome home;
    AppState state(default_settings());

    // A file where the models folder belongs.
    std::filesystem::create_directories(home.app_data());
    // An empty regular file named models makes creating the models folder fail while the data
    // folder itself exists.
    std::ofstream(home.app_data() / "models") << "";
    auto d = get_diagnostics(state, real_services());
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().starts_with("Cannot create models dir: ")) << d.error();

    // A file where the data folder's parent belongs.
    std::ofstream(home.root() / "data-file") << "";
    // With XDG_DATA_HOME pointing at a file, the data folder below it cannot be created, so the
    // data-folder error comes before any models-folder step.
    setenv("XDG_DATA_HOME", (home.root() / "data-file").c_str(), 1);
    d = get_diagnostics(state, real_services());
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().starts_with("Cannot create app data dir: ")) << d.error();
}

TEST(Diagnostics, PathBytesThatAreNotUtf8BecomeReplacementCharacters) {
    TempHome home;
    // The literal is split so the hex escape ends after ff; written as one, \xffata would read the
    // following a as another hex digit.
    const std::filesystem::path odd = home.root() / "d\xff"
                                                    "ata";
    setenv("XDG_DATA_HOME", odd.c_str(), 1);
    AppState state(default_settings());
    auto d = get_diagnostics(state, real_services());
    ASSERT_TRUE(d) << d.error();
    // The lone 0xFF byte becomes U+FFFD, encoded EF BF BD, inside a Murvik folder under
    // XDG_DATA_HOME.
    EXPECT_EQ(d->app_data_dir, home.root().string() + "/d\xEF\xBF\xBD"
                                                      "ata/Murvik");
    // nlohmann's dump throws on invalid UTF-8, so this shows that no raw path byte reaches the
    // JSON.
    EXPECT_NO_THROW((void)to_json(*d).dump());
}

} // namespace
} // namespace murvik
