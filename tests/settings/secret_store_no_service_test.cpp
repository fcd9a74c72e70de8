// A session bus on which no Secret Service runs.
#include "platform/linux/secret_store.hpp"
#include "private_bus.hpp"
#include "settings/settings.hpp"
#include "temp_home.hpp"

namespace murvik {
namespace {

[[maybe_unused]] auto* const bus = ::testing::AddGlobalTestEnvironment(new testing::PrivateBus);

using NoSecretService = testing::TempHome;

// A removal cannot be done either: the entry of a service that is not running now may be
// back when it runs again.
TEST_F(NoSecretService, NothingStoredCanBeFoundWrittenOrRemoved) {
    SecretServiceStore store;
    EXPECT_EQ(store.read().value(), std::nullopt);
    auto removed = store.remove();
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(),
              "Cannot remove the AI provider key: no credential store (Secret Service) is running");
    auto written = store.write("sk-nowhere");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("credential store"), std::string::npos) << written.error();
    EXPECT_EQ(written.error().find("sk-nowhere"), std::string::npos);
}

// With no key held before, an empty key asks nothing of the store.
TEST_F(NoSecretService, SavingAnEmptyKeySucceedsAKeyFailsAndIsNeverInTheClear) {
    SecretServiceStore store;
    Settings s = default_settings();
    s.theme = "dark";
    ASSERT_TRUE(save_settings_file(s, store, ""));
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
