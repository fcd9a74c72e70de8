// Against the real Secret Service of the session (gnome-keyring under scripts/with-test-env).
#include "platform/linux/secret_store.hpp"

#include <unistd.h>

#include "run_command.hpp"
#include "settings/settings.hpp"
#include "temp_home.hpp"

namespace murvik {
namespace {

using testing::run_command;

class SecretStore : public testing::TempHome {
  protected:
    void SetUp() override {
        TempHome::SetUp();
        // A missing service would make every check below pass or fail for the wrong reason.
        auto probe = store.write("probe");
        ASSERT_TRUE(probe) << "No usable Secret Service on the session bus (run the tests under "
                              "scripts/with-test-env): "
                           << probe.error();
        ASSERT_TRUE(store.remove());
    }
    void TearDown() override {
        (void)store.remove();
        TempHome::TearDown();
    }
    // Tests run in parallel on one keyring: each process keeps to an entry of its own.
    const std::string account = "ai_api_key-test-" + std::to_string(::getpid());
    SecretServiceStore store{std::chrono::seconds(3), account};
};

TEST_F(SecretStore, WriteReadReplaceRemove) {
    EXPECT_EQ(store.read().value(), std::nullopt);
    ASSERT_TRUE(store.write("sk-first"));
    EXPECT_EQ(store.read().value(), "sk-first");
    ASSERT_TRUE(store.write("sk-second ü € \"quoted\""));
    EXPECT_EQ(store.read().value(), "sk-second ü € \"quoted\"");
    ASSERT_TRUE(store.remove());
    EXPECT_EQ(store.read().value(), std::nullopt);
    EXPECT_TRUE(store.remove()); // a missing entry counts as removed
}

TEST_F(SecretStore, OneEntryUnderTheProgramsSchemaAndLabel) {
    ASSERT_TRUE(store.write("sk-visible"));
    ASSERT_TRUE(store.write("sk-visible-2")); // replaced, not added
    const std::string found = run_command("secret-tool search --all account " + account + " 2>&1");
    EXPECT_NE(found.find("label = Murvik AI provider key"), std::string::npos) << found;
    EXPECT_NE(found.find("attribute.account = " + account), std::string::npos) << found;
    EXPECT_NE(found.find("schema = com.murvik.murvik"), std::string::npos) << found;
    EXPECT_NE(found.find("secret = sk-visible-2"), std::string::npos) << found;
    EXPECT_EQ(found.find("sk-visible\n"), std::string::npos) << found;
    EXPECT_EQ(run_command("secret-tool lookup account " + account), "sk-visible-2");
}

TEST_F(SecretStore, SettingsKeyRoundTripThroughTheRealStore) {
    Settings s = default_settings();
    s.ai_polish_enabled = true;
    s.ai_api_key = "gsk-real-store";
    ASSERT_TRUE(save_settings_file(s, store));
    EXPECT_EQ(read(data_dir() / "settings.json").find("gsk-real-store"), std::string::npos);
    EXPECT_EQ(load_settings(store), s);

    s.ai_api_key.clear();
    ASSERT_TRUE(save_settings_file(s, store));
    EXPECT_EQ(store.read().value(), std::nullopt);
    EXPECT_EQ(load_settings(store), s);
}

} // namespace
} // namespace murvik
