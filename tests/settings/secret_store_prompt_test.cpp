// A Secret Service that asks for a prompt on every write (a keyring to create or unlock),
// whose prompter never comes up: the prompt never completes and its dismissal is never
// answered. libsecret answers a cancelled prompt by dismissing it and waiting for that, so
// cancelling the call does not end it.
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "abandoned_call_leaks.hpp"
#include "fake_secret_service.hpp"
#include "platform/linux/secret_store.hpp"
#include "private_bus.hpp"
#include "settings/settings.hpp"
#include "temp_home.hpp"

namespace murvik {
namespace {

constexpr const char* kCollection = "/org/freedesktop/secrets/collection/c";
constexpr const char* kPrompt = "/org/freedesktop/secrets/prompt/p";

// Set once the abandoned prompt is dismissed: from then on the call cannot end.
std::atomic<bool> dismissed{false};

GDBusMessage* serve(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                    gpointer) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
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
        g_variant_builder_add(&props, "{sv}", "Collections", g_variant_new_objv(collections, -1));
        reply = g_dbus_message_new_method_reply(message);
        g_dbus_message_set_body(reply, g_variant_new("(a{sv})", &props));
    } else if (member == "CreateItem") {
        reply = g_dbus_message_new_method_reply(message);
        g_dbus_message_set_body(reply, g_variant_new("(oo)", "/", kPrompt));
    } else if (member == "Prompt") {
        reply = g_dbus_message_new_method_reply(message); // and it never completes
    } else if (member == "Dismiss") {
        dismissed = true; // never answered
    } else {
        reply = g_dbus_message_new_method_error_literal(
            message, "org.freedesktop.DBus.Error.UnknownMethod", "not here");
    }
    if (reply) {
        g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                       nullptr);
        g_object_unref(reply);
    }
    g_object_unref(message);
    return nullptr;
}

[[maybe_unused]] auto* const bus = ::testing::AddGlobalTestEnvironment(new testing::PrivateBus);
[[maybe_unused]] auto* const service =
    ::testing::AddGlobalTestEnvironment(new testing::FakeSecretService(&serve));

using PromptedSecretService = testing::TempHome;

// The caller waits no longer than the bound and gets its text; a save fails with it and
// leaves the file alone. Later calls are bounded the same way while the first still hangs.
// The save's bound leaves it time to reach the prompt on a loaded machine: cancelled before
// that, libsecret ends the call at once and nothing hangs.
TEST_F(PromptedSecretService, ASaveAnswersWithinTheBound) {
    SecretServiceStore store(std::chrono::milliseconds(2000));
    Settings s = default_settings();
    s.ai_api_key = "sk-prompted";
    auto saved = save_settings_file(s, store);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Cannot save the AI provider key in the credential store: the "
                             "Secret Service did not answer within 2 s");
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "settings.json"));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!dismissed && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(dismissed) << "the abandoned save never dismissed its prompt";

    SecretServiceStore later(std::chrono::milliseconds(300));
    auto read = later.read();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "Cannot read the AI provider key from the credential store: the "
                            "Secret Service did not answer within 300 ms");
}

} // namespace
} // namespace murvik
