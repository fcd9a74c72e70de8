// A Secret Service that asks for a prompt on every write (a keyring to create or unlock),
// whose prompter never comes up: the prompt never completes and its dismissal is never
// answered. libsecret answers a cancelled prompt by dismissing it and waiting for that, so
// cancelling the call does not end it.
#include <gio/gio.h>

#include "platform/linux/secret_store.hpp"
#include "private_bus.hpp"
#include "settings/settings.hpp"
#include "temp_home.hpp"

namespace murvik {
namespace {

constexpr const char* kCollection = "/org/freedesktop/secrets/collection/c";
constexpr const char* kPrompt = "/org/freedesktop/secrets/prompt/p";

class PromptNeverEnds : public ::testing::Environment {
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
        g_dbus_connection_add_filter(connection_, &serve, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        ASSERT_NE(reply, nullptr) << error->message;
        g_variant_unref(reply);
        // The store's shared session connection would raise SIGTERM in this process when the
        // bus goes away at the end, while the abandoned call still waits on it. Kept alive:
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
    // Answers from the connection's worker thread, before GDBus dispatches anything.
    static GDBusMessage* serve(GDBusConnection* connection, GDBusMessage* message,
                               gboolean incoming, gpointer) {
        if (!incoming ||
            g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
            return message;
        const std::string member = g_dbus_message_get_member(message);
        GVariant* args = g_dbus_message_get_body(message);
        GDBusMessage* reply = nullptr;
        if (member == "OpenSession") {
            const gchar* algorithm = nullptr;
            g_variant_get_child(args, 0, "&s", &algorithm);
            reply = g_strcmp0(algorithm, "plain") == 0
                        ? g_dbus_message_new_method_reply(message)
                        : g_dbus_message_new_method_error_literal(
                              message, "org.freedesktop.DBus.Error.NotSupported", "plain only");
            if (g_strcmp0(algorithm, "plain") == 0)
                g_dbus_message_set_body(reply, g_variant_new("(vo)", g_variant_new_string(""),
                                                             "/org/freedesktop/secrets/session/s"));
        } else if (member == "GetAll") {
            GVariantBuilder props;
            g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
            const gchar* collections[] = {kCollection, nullptr};
            g_variant_builder_add(&props, "{sv}", "Collections",
                                  g_variant_new_objv(collections, -1));
            reply = g_dbus_message_new_method_reply(message);
            g_dbus_message_set_body(reply, g_variant_new("(a{sv})", &props));
        } else if (member == "CreateItem") {
            reply = g_dbus_message_new_method_reply(message);
            g_dbus_message_set_body(reply, g_variant_new("(oo)", "/", kPrompt));
        } else if (member == "Prompt") {
            reply = g_dbus_message_new_method_reply(message); // and it never completes
        } else if (member == "Dismiss") {
            // never answered
        } else {
            reply = g_dbus_message_new_method_error_literal(
                message, "org.freedesktop.DBus.Error.UnknownMethod", "not here");
        }
        if (reply) {
            g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                           nullptr, nullptr);
            g_object_unref(reply);
        }
        g_object_unref(message);
        return nullptr;
    }

    GDBusConnection* connection_ = nullptr;
    GDBusConnection* shared_ = nullptr; // never released, see SetUp
};

[[maybe_unused]] auto* const bus = ::testing::AddGlobalTestEnvironment(new testing::PrivateBus);
[[maybe_unused]] auto* const service = ::testing::AddGlobalTestEnvironment(new PromptNeverEnds);

using PromptedSecretService = testing::TempHome;

// The caller waits no longer than the bound and gets its text; a save fails with it and
// leaves the file alone. Later calls are bounded the same way while the first still hangs.
TEST_F(PromptedSecretService, ASaveAnswersWithinTheBound) {
    SecretServiceStore store(std::chrono::milliseconds(300));
    Settings s = default_settings();
    s.ai_api_key = "sk-prompted";
    auto saved = save_settings_file(s, store);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Cannot save the AI provider key in the credential store: the "
                             "Secret Service did not answer within 300 ms");
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "settings.json"));

    auto read = store.read();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "Cannot read the AI provider key from the credential store: the "
                            "Secret Service did not answer within 300 ms");
}

} // namespace
} // namespace murvik
