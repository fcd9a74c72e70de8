// The shell's entries of the command table, wired to the real services: the settings file,
// the data folders, the catalogue, the XDG autostart entry and the speech engine with a
// generated model.

#include <filesystem>
#include "../support/answer_of.hpp"
#include "../support/memory_credential_store.hpp"
#include <fstream>

#include <gtest/gtest.h>

#include "audio/whisper_engine.hpp"
#include "dictation/app_state.hpp"
#include "app/shell_operations.hpp"
#include "platform/credential_store.hpp"
#include "platform/linux/xdg_autostart.hpp"
#include "settings/folders.hpp"
#include "settings/settings.hpp"
#include "setup_fakes.hpp"

namespace murvik {
namespace {

using testing::FakeApp;
using testing::TempHome;

using MemoryStore = MemoryCredentialStore;

// Members are built in the order they are declared, not the order of the initializer list. home
// therefore exists before autostart reads home.root(), and every member exists before the body
// installs the operations.
struct Table {
    explicit Table(Settings live)
        : state(std::move(live)),
          autostart(home.root() / "config/autostart/com.murvik.murvik.desktop", "/usr/bin/murvik") {
        // The entries of ops are filled with operations that work on this state, app, store and
        // autostart.
        install_shell_operations(ops, state, app, store, autostart);
    }
    TempHome home;
    AppState state;
    FakeApp app;
    MemoryStore store;
    XdgAutostart autostart;
    Operations ops;
};

TEST(ShellOperations, RecordsKeepTheirKeyOrderOnTheWire) {
    Table t(default_settings());
    ASSERT_TRUE(t.ops.get_settings && t.ops.save_settings && t.ops.get_diagnostics);

    auto settings = t.ops.get_settings();
    ASSERT_TRUE(settings) << settings.error();
    // The key order of the record in the dump follows the Settings fields, starting with language
    // and ui_language and ending with ai_api_key, which is empty by default.
    EXPECT_TRUE(settings->dump().starts_with(R"({"language":"auto","ui_language":"en","mode":)"))
        << settings->dump();
    EXPECT_TRUE(settings->dump().ends_with(R"("ai_api_key":""})")) << settings->dump();

    auto diagnostics = t.ops.get_diagnostics();
    ASSERT_TRUE(diagnostics) << diagnostics.error();
    EXPECT_TRUE(diagnostics->dump().starts_with(
        R"({"app_version":"1.5.0","os":"linux","active_model":"base","active_model_downloaded":false,"hotkey":)"))
        << diagnostics->dump();
}

// A keyring that is still locked when the program starts (the lookup fails) and takes
// calls from then on.
class LateKeyring final : public CredentialStore {
  public:
    // The read fails while locked is true. Writes and removes always succeed and change entry
    // directly.
    std::expected<std::optional<std::string>, std::string> read() override {
        if (locked) return std::unexpected(std::string("the keyring is locked"));
        return entry;
    }
    std::expected<void, std::string> write(const std::string& s) override {
        entry = s;
        return {};
    }
    std::expected<void, std::string> remove() override {
        entry.reset();
        return {};
    }
    bool locked = true;
    std::optional<std::string> entry;
};

TEST(ShellOperations, ASaveAfterAFailedKeyLookupLeavesTheStoredKeyAlone) {
    TempHome home;
    LateKeyring store;
    store.entry = "sk-stored";
    // The key lookup fails while the store is locked, so the program starts with an empty key even
    // though the store holds one.
    AppState state(load_settings(store));
    ASSERT_EQ(state.settings.get().ai_api_key, "");
    store.locked = false;
    FakeApp app;
    XdgAutostart autostart(home.root() / "config/autostart/com.murvik.murvik.desktop",
                           "/usr/bin/murvik");
    Operations ops;
    install_shell_operations(ops, state, app, store, autostart);

    Settings next = state.settings.get();
    next.theme = "dark";
    ASSERT_TRUE(answer_of(ops.save_settings, next));
    // An empty key that came from a failed lookup is not taken as the user clearing it, so the
    // stored key stays.
    EXPECT_EQ(store.entry, "sk-stored");
    // A key the program did hold, cleared by the user, goes.
    next.ai_api_key = "sk-new";
    ASSERT_TRUE(answer_of(ops.save_settings, next));
    EXPECT_EQ(store.entry, "sk-new");
    next.ai_api_key.clear();
    ASSERT_TRUE(answer_of(ops.save_settings, next));
    // Once the program has held a key, saving an empty one removes the entry from the store.
    EXPECT_EQ(store.entry, std::nullopt);
}

TEST(ShellOperations, SaveSettingsWritesTheFileAndTheAutostartEntry) {
    Table t(default_settings());
    Settings next = default_settings();
    next.autostart = true;
    next.hotkey = "Ctrl+Alt+D";
    auto answer = answer_of(t.ops.save_settings, next);
    ASSERT_TRUE(answer) << answer.error();
    // A successful save answers with null.
    EXPECT_TRUE(answer->is_null());
    // Both the settings file in the app data folder and the autostart entry file now exist.
    EXPECT_TRUE(std::filesystem::exists(t.home.app_data() / "settings.json"));
    EXPECT_TRUE(std::filesystem::exists(t.autostart.entry_file()));
    EXPECT_EQ((*t.ops.get_settings())["hotkey"], "Ctrl+Alt+D");
}

// A loaded model is reloaded with the new device choice; a model file that has gone bad
// since keeps the old model and only logs.
TEST(ShellOperations, GpuChangeReloadsTheLoadedModelThroughTheEngine) {
    Settings live = default_settings();
    live.gpu_enabled = false; // stays on the CPU: no Vulkan driver is needed
    Table t(live);
    auto models = models_dir();
    ASSERT_TRUE(models) << models.error();
    const std::filesystem::path file = *models / "ggml-base.bin";
    // A real model file is placed in the models folder and loaded into the context slot, so that
    // the save has a loaded model to reload.
    std::filesystem::copy_file(MURVIK_SHELL_TINY_MODEL, file);
    auto first = create_whisper_context(file, false, 0);
    ASSERT_TRUE(first) << first.error();
    t.state.whisper_context.set(*first);

    Settings next = live;
    next.gpu_device = 1;
    // Changing only gpu_device is enough to replace the handle in the slot.
    ASSERT_TRUE(answer_of(t.ops.save_settings, next));
    const ModelHandle reloaded = t.state.whisper_context.get();
    ASSERT_NE(reloaded, nullptr);
    EXPECT_NE(reloaded, *first) << "the slot holds the reloaded model";

    // The model file is overwritten so that the next reload fails.
    std::ofstream(file, std::ios::trunc) << "no longer a model";
    next.gpu_device = 0;
    ::testing::internal::CaptureStderr();
    auto answer = answer_of(t.ops.save_settings, next);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Even so, the save answers success and logs the quoted prefix to stderr. It keeps the handle
    // from the previous reload and still stores the new settings.
    ASSERT_TRUE(answer) << "a failed reload still answers success: " << answer.error();
    EXPECT_NE(err.find("[murvik] GPU reload failed: "), std::string::npos) << err;
    EXPECT_EQ(t.state.whisper_context.get(), reloaded);
    EXPECT_EQ(t.state.settings.get(), next);
}

} // namespace
} // namespace murvik
