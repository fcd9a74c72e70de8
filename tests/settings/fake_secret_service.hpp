#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace murvik::testing {

// A Secret Service played by the test: owns org.freedesktop.secrets on a connection of its
// own, and every incoming message first meets `filter` on that connection's worker thread,
// before GDBus dispatches anything (return nullptr to swallow it).
class FakeSecretService : public ::testing::Environment {
  public:
    explicit FakeSecretService(GDBusMessageFilterFunction filter) : filter_(filter) {}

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
        g_dbus_connection_add_filter(connection_, filter_, nullptr, nullptr);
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
        // bus goes away at the end, while an abandoned call still waits on it. Kept alive:
        // the shared connection is made anew once its last reference goes.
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
    GDBusMessageFilterFunction filter_;
    GDBusConnection* connection_ = nullptr;
    GDBusConnection* shared_ = nullptr; // never released, see SetUp
};

} // namespace murvik::testing
