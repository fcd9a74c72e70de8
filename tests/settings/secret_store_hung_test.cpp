// A Secret Service that takes the name on the bus and never answers.
#include <gio/gio.h>

#include "abandoned_call_leaks.hpp"
#include "fake_secret_service.hpp"
#include "platform/linux/secret_store.hpp"
#include "private_bus.hpp"
#include "settings/settings.hpp"
#include "temp_home.hpp"

namespace murvik {
namespace {

// Drops every call to the service unanswered.
GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    // Only incoming method calls are swallowed, so replies and signals still pass, including the
    // RequestName reply the fake needs in SetUp. Returning nullptr means the filter must drop its
    // own reference.
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

// Environments are set up in the order they are added, so the private bus exists before the fake
// service connects and claims the name on it.
[[maybe_unused]] auto* const bus = ::testing::AddGlobalTestEnvironment(new testing::PrivateBus);
[[maybe_unused]] auto* const hung =
    ::testing::AddGlobalTestEnvironment(new testing::FakeSecretService(&drop_calls));

using HungSecretService = testing::TempHome;

// Each of read, write and remove must give up on its own after the 400 ms bound, with a text
// naming it.
TEST_F(HungSecretService, EveryCallGivesUpWithItsOwnText) {
    SecretServiceStore store(std::chrono::milliseconds(400));
    auto read = store.read();
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find("did not answer within 400 ms"), std::string::npos) << read.error();
    auto written = store.write("sk-x");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("did not answer within 400 ms"), std::string::npos)
        << written.error();
    auto removed = store.remove();
    ASSERT_FALSE(removed);
    EXPECT_NE(removed.error().find("did not answer within 400 ms"), std::string::npos)
        << removed.error();
}

TEST_F(HungSecretService, SettingsStillLoadAndASaveFailsCleanly) {
    Settings in_file = default_settings();
    in_file.ai_api_key = "sk-file";
    in_file.model = "small";
    write(data_dir() / "settings.json", settings_file_text(in_file));
    SecretServiceStore store(std::chrono::milliseconds(400));
    // Loading still yields the file's settings, key included, although the service never answers.
    EXPECT_EQ(load_settings(store), in_file);

    Settings changed = in_file;
    // An empty key makes the save try a removal, which hangs and fails just like a write.
    changed.ai_api_key.clear(); // an entry might still exist: removing it must really happen
    auto saved = save_settings_file(changed, store);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("credential store"), std::string::npos) << saved.error();
    // The failed save leaves the settings file byte for byte as it was.
    EXPECT_EQ(read(data_dir() / "settings.json"), settings_file_text(in_file));
}

} // namespace
} // namespace murvik
