// load_model and list_gpu_devices against real data folders and settings.json.
#include <cstdlib>
#include "../support/answer_of.hpp"
#include "../support/memory_credential_store.hpp"
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/whisper_engine.hpp"
#include "dictation/app_state.hpp"
#include "engine_fixtures.hpp"
#include "app/engine_operations.hpp"
#include "platform/credential_store.hpp"
#include "settings/folders.hpp"
#include "settings/settings.hpp"

namespace murvik {
namespace {

namespace fs = std::filesystem;
using test::tiny_model;

// No Vulkan driver, so the device list is the same on every machine.
const bool kEnvironment = [] {
    ::setenv("VK_ICD_FILENAMES", "/nonexistent/no-driver.json", 1);
    ::setenv("VK_DRIVER_FILES", "/nonexistent/no-driver.json", 1);
    // The lambda runs during static initialization, before any test in this file touches Vulkan.
    // The returned value only gives it something to initialize.
    return true;
}();


// Each test gets a fresh temporary root, with HOME and both XDG folders pointed inside it, so
// models_dir() and app_data_dir() resolve under root_ and start out empty.
class LoadModel : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "murvik-ops-XXXXXX").string();
        // mkdtemp fills in the six X's of the buffer in place, which is why the template is a
        // writable std::string and not a literal.
        root_ = ::mkdtemp(templ.data());
        ::setenv("HOME", root_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        Settings initial = default_settings();
        // "small" is the recorded model that every failure case checks is still in place
        // afterwards.
        initial.model = "small";
        state_.emplace(initial);
    }
    void TearDown() override {
        std::error_code ec;
        // Owner permissions are restored first so that a folder a test made unreadable cannot stop
        // remove_all. Errors go to ec and are dropped, so teardown never throws.
        fs::permissions(root_, fs::perms::owner_all, ec);
        fs::remove_all(root_, ec);
    }

    fs::path models() { return *models_dir(); }
    fs::path settings_file() { return *app_data_dir() / "settings.json"; }
    // The tiny model is copied under the file name the "base" entry looks for, so "base" counts as
    // downloaded and loads without a network.
    void install_base() { fs::copy_file(tiny_model(), models() / "ggml-base.bin"); }

    fs::path root_;
    // This is optional because AppState is built from settings in SetUp, after the environment
    // points at the temporary root.
    std::optional<AppState> state_;
    MemoryCredentialStore store_;
};

TEST_F(LoadModel, FailuresLeaveSlotAndSettingsAlone) {
    // The file exists but holds garbage, so "large-v3-turbo" passes the download check and fails
    // in the loader instead.
    std::ofstream(models() / "ggml-large-v3-turbo.bin") << "not a model";
    auto previous = create_whisper_context(tiny_model(), false, 0);
    ASSERT_TRUE(previous.has_value());
    state_->whisper_context.set(*previous);

    struct Case {
        const char* name;
        std::string error;
    };
    // The cases cover an unknown name (the lookup is case-sensitive, so "Base" is refused), a
    // known model with no file, and a file that is present but invalid.
    const Case cases[] = {
        {"tiny", "Unknown model: tiny"},
        {"Base", "Unknown model: Base"},
        {"small", "Model 'small' is not downloaded yet"},
        {"large-v3-turbo", "Failed to load whisper model: Invalid model file " +
                               (models() / "ggml-large-v3-turbo.bin").string() +
                               ": not a ggml Whisper model"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = load_model(*state_, store_, c.name);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(state_->whisper_context.get(), *previous);
        EXPECT_EQ(state_->settings.get().model, "small");
    }
    // No failed load wrote settings.json.
    EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(LoadModel, MissingDataFolderErrorPassesThrough) {
    // A file where the data folder's parent should be: the folder cannot be created.
    std::ofstream(root_ / "blocked") << "x";
    ::setenv("XDG_DATA_HOME", (root_ / "blocked").c_str(), 1);
    // The expected text comes from models_dir() itself under the same environment, so the test
    // checks that load_model passes that error on unchanged, whatever its wording.
    const auto expected = models_dir();
    ASSERT_FALSE(expected.has_value());
    auto result = load_model(*state_, store_, "base");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), expected.error());
}

TEST_F(LoadModel, LoadsReplacesTheSlotAndRecordsTheModel) {
    install_base();
    auto before = create_whisper_context(tiny_model(), false, 0);
    ASSERT_TRUE(before.has_value());
    std::weak_ptr<SpeechModel> old = *before;
    // After the move the slot is the only holder, so `old` expires exactly when load_model drops
    // the previous context.
    state_->whisper_context.set(std::move(*before));
    // An entry that the lookup at start-up could not read: the live key is empty.
    store_.secret = "sk-unseen";

    auto result = load_model(*state_, store_, "base");
    ASSERT_TRUE(result.has_value()) << result.error();
    // A successful load answers with JSON null.
    EXPECT_TRUE(result->is_null());
    // Loading a model leaves the credential store as it was.
    EXPECT_EQ(store_.secret, "sk-unseen");
    EXPECT_TRUE(is_transcription_ready(*state_));
    EXPECT_TRUE(old.expired()) << "the replaced context is freed with its last holder";
    EXPECT_EQ(state_->settings.get().model, "base");

    std::ifstream in(settings_file());
    const auto saved = nlohmann::json::parse(in);
    EXPECT_EQ(saved.at("model"), "base");
}

TEST_F(LoadModel, FailedSettingsWriteKeepsTheNewModel) {
    install_base();
    // settings.json cannot be replaced while a folder holds its name (root ignores modes).
    fs::create_directories(settings_file());

    // Only the settings write fails here. The new context is already in the slot and the in-memory
    // settings name "base", so an error result does not mean the state was left untouched.
    auto result = load_model(*state_, store_, "base");
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("Write error: ")) << result.error();
    EXPECT_TRUE(is_transcription_ready(*state_));
    EXPECT_EQ(state_->settings.get().model, "base");
}

// This relies on the no-driver environment at the top of the file, so the list is empty on every
// machine.
TEST(ListGpuDevices, WithoutAnyDeviceIsAnEmptyArray) {
    auto json = list_gpu_devices_json();
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(json->dump(), "[]");
}

// install_engine_operations must set both callables; answer_of calls each one to show it is wired
// to the real operation.
TEST(EngineOperations, InstallFillsBothMembers) {
    AppState state(default_settings());
    MemoryCredentialStore store;
    Operations ops;
    install_engine_operations(ops, state, store);
    ASSERT_TRUE(ops.list_gpu_devices);
    ASSERT_TRUE(ops.load_model);
    EXPECT_EQ(answer_of(ops.list_gpu_devices)->dump(), "[]");
    EXPECT_EQ(answer_of(ops.load_model, "tiny").error(), "Unknown model: tiny");
}

} // namespace
} // namespace murvik
