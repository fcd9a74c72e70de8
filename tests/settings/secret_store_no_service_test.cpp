// A session bus on which no Secret Service runs.
#include "platform/linux/secret_store.hpp"
#include "private_bus.hpp"
#include "settings/settings.hpp"
#include "temp_home.hpp"

namespace murvik {
namespace {

[[maybe_unused]] auto* const bus = ::testing::AddGlobalTestEnvironment(new testing::PrivateBus);

using NoSecretService = testing::TempHome;

TEST_F(NoSecretService, NothingStoredCanBeFoundOrRemoved) {
    SecretServiceStore store;
    EXPECT_EQ(store.read().value(), std::nullopt);
    EXPECT_TRUE(store.remove());
    auto written = store.write("sk-nowhere");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("credential store"), std::string::npos) << written.error();
    EXPECT_EQ(written.error().find("sk-nowhere"), std::string::npos);
}

TEST_F(NoSecretService, SavingAnEmptyKeySucceedsAKeyFailsAndIsNeverInTheClear) {
    SecretServiceStore store;
    Settings s = default_settings();
    s.theme = "dark";
    ASSERT_TRUE(save_settings_file(s, store));
    EXPECT_EQ(load_settings(store), s);

    s.theme = "light";
    s.ai_api_key = "sk-must-not-leak";
    auto saved = save_settings_file(s, store);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("credential store"), std::string::npos) << saved.error();
    const std::string file = read(data_dir() / "settings.json");
    EXPECT_EQ(file.find("sk-must-not-leak"), std::string::npos);
    EXPECT_NE(file.find("\"theme\": \"dark\""), std::string::npos); // the old file stays
}

TEST_F(NoSecretService, LoadingKeepsTheKeyOfAnOlderFile) {
    Settings old = default_settings();
    old.ai_api_key = "sk-from-old-file";
    write(data_dir() / "settings.json", settings_file_text(old));
    SecretServiceStore store;
    EXPECT_EQ(load_settings(store).ai_api_key, "sk-from-old-file");
}

} // namespace
} // namespace murvik
