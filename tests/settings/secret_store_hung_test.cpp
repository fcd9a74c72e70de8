// A Secret Service that takes the name on the bus and never answers.
#include <gio/gio.h>

#include "platform/linux/secret_store.hpp"
#include "private_bus.hpp"
#include "settings/settings.hpp"
#include "temp_home.hpp"

namespace murvik {
namespace {

// Owns org.freedesktop.secrets on its own connection and drops every call to it unanswered.
class HungService : public ::testing::Environment {
  public:
    void SetUp() override {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        ASSERT_NE(address, nullptr) << error->message;
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        ASSERT_NE(connection_, nullptr) << error->message;
        g_dbus_connection_add_filter(connection_, &drop_calls, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        ASSERT_NE(reply, nullptr) << error->message;
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        ASSERT_EQ(result, 1u); // primary owner
        // The store's shared session connection would raise SIGTERM in this process when the
        // private bus goes away at the end, while an abandoned call still waits on it.
        shared_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        ASSERT_NE(shared_, nullptr) << error->message;
        g_dbus_connection_set_exit_on_close(shared_, FALSE);
    }
    void TearDown() override {
        if (connection_) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
    }

  private:
    static GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                    gpointer) {
        if (incoming &&
            g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            g_object_unref(message);
            return nullptr;
        }
        return message;
    }
    GDBusConnection* connection_ = nullptr;
    GDBusConnection* shared_ = nullptr;
};

[[maybe_unused]] auto* const bus = ::testing::AddGlobalTestEnvironment(new testing::PrivateBus);
[[maybe_unused]] auto* const hung = ::testing::AddGlobalTestEnvironment(new HungService);

using HungSecretService = testing::TempHome;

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
    EXPECT_EQ(load_settings(store), in_file);

    Settings changed = in_file;
    changed.ai_api_key.clear(); // an entry might still exist: removing it must really happen
    auto saved = save_settings_file(changed, store);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("credential store"), std::string::npos) << saved.error();
    EXPECT_EQ(read(data_dir() / "settings.json"), settings_file_text(in_file));
}

} // namespace
} // namespace murvik
