/*
 * TestWatcher answers the watcher interface on its own thread and main context. It records each
 * item registration with its sender, answers property reads, and emits host signals when asked.
 * Tests read its state through accessors while pump_until turns the default context, so that the
 * tray under test gets its replies. open_menus and open_menu_labels find GTK popup menus by
 * walking the toplevel windows.
 */
#pragma once

// A minimal StatusNotifierWatcher and a bus client for the tray tests. Both use private
// connections served by their own threads, so the tray under test can keep the default
// main context on the test's main thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "platform/linux/glib_ptr.hpp"

namespace murvik::testing {

// Opens a connection of its own rather than the shared one. It authenticates as a client and
// registers with the bus, so it gets its own unique name. It returns null when no session bus
// address is found or the connection fails, and the caller owns the reference.
inline GDBusConnection* private_session_connection() {
    g_autofree gchar* address =
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address == nullptr) return nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // Makes sure a connection that closes never ends the test process.
    if (c != nullptr) g_dbus_connection_set_exit_on_close(c, FALSE);
    return c;
}

// Runs the default main context until `done` holds or the time is up.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // The iteration does not block and is followed by a 2 ms sleep, so an idle context cannot
        // hold the loop past the limit. done is checked first, so a condition that already holds
        // returns true without any iteration.
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Every popup menu on screen in this process.
inline std::vector<GtkWidget*> open_menus() {
    std::vector<GtkWidget*> menus;
    // A popup GtkMenu sits as the child of its own toplevel window. g_autoptr frees only the list,
    // not the windows.
    g_autoptr(GList) toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l != nullptr; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        if (!gtk_widget_get_visible(w) || !GTK_IS_BIN(w)) continue;
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
        if (child != nullptr && GTK_IS_MENU(child) && gtk_widget_get_visible(child))
            menus.push_back(child);
    }
    return menus;
}

// The item labels of every popup menu on screen in this process.
inline std::vector<std::string> open_menu_labels() {
    std::vector<std::string> labels;
    for (GtkWidget* menu : open_menus()) {
        g_autoptr(GList) items = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* i = items; i != nullptr; i = i->next) {
            if (GTK_IS_MENU_ITEM(i->data))
                labels.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)));
        }
    }
    return labels;
}

// Owns a thread running serve(). The constructor returns only after serve has created the context,
// loop and bus and requested the name, so every other member sees them in place.
class TestWatcher {
  public:
    explicit TestWatcher(bool host_registered) : host_registered_(host_registered) {
        // The lock is taken before the thread starts, so the wait cannot miss the notification
        // that serve sends.
        std::unique_lock lock(mutex_);
        thread_ = std::thread([this] { serve(); });
        ready_.wait(lock, [this] { return started_; });
    }
    ~TestWatcher() {
        if (loop_ != nullptr) {
            // The quit runs on the watcher's own context and thread; join then waits for serve to
            // unregister the object and close the bus.
            g_main_context_invoke(
                context_,
                [](gpointer loop) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                loop_);
        }
        thread_.join();
    }
    TestWatcher(const TestWatcher&) = delete;
    TestWatcher& operator=(const TestWatcher&) = delete;

    // Written only before the constructor returns, so it is read without the lock.
    bool owns_name() const { return owns_name_; }

    struct Registration {
        std::string service;
        std::string sender;
    };
    // Returns a copy taken under the lock, since method() appends from the watcher thread.
    std::vector<Registration> registrations() {
        std::lock_guard lock(mutex_);
        return registrations_;
    }
    // How often an item has asked whether a tray host is there.
    int host_queries() const { return host_queries_; }

    // Announces that a tray host has (dis)appeared, as a desktop panel would.
    void set_host_registered(bool registered) {
        struct Args {
            TestWatcher* self;
            bool registered;
        };
        // The arguments go on the heap because the callback runs later on the watcher thread; the
        // unique_ptr there frees them.
        auto* args = new Args{this, registered};
        g_main_context_invoke(
            context_,
            [](gpointer data) -> gboolean {
                std::unique_ptr<Args> a(static_cast<Args*>(data));
                // Changed on the watcher thread, the same thread that answers property reads of
                // it.
                a->self->host_registered_ = a->registered;
                g_dbus_connection_emit_signal(a->self->bus_, nullptr, "/StatusNotifierWatcher",
                                              "org.kde.StatusNotifierWatcher",
                                              a->registered ? "StatusNotifierHostRegistered"
                                                            : "StatusNotifierHostUnregistered",
                                              nullptr, nullptr);
                // The flush sends the signal out before the test starts pumping for its effect.
                g_dbus_connection_flush_sync(a->self->bus_, nullptr, nullptr);
                return G_SOURCE_REMOVE;
            },
            args);
    }

  private:
    // serve registers the first interface of this description at /StatusNotifierWatcher.
    static constexpr const char* kXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)XML";

    void serve() {
        context_ = g_main_context_new();
        // Made thread-default before the connection exists, so the connection and the registered
        // object dispatch on this thread's loop.
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        bus_ = private_session_connection();
        const NodeInfoPtr info(g_dbus_node_info_new_for_xml(kXml, nullptr));
        guint registration = 0;
        if (bus_ != nullptr) {
            // Static, because the registration keeps a pointer to the vtable for as long as it
            // lasts; with no set_property handler, writes are refused.
            static const GDBusInterfaceVTable vtable = {
                &TestWatcher::method, &TestWatcher::property, nullptr, {}};
            registration = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher",
                                                             info->interfaces[0], &vtable, this,
                                                             nullptr, nullptr);
            // RequestName with flag 4 (do not queue) answers 1 only when this connection becomes
            // the primary owner; the call gives up after 2000 ms.
            const VariantPtr r(g_dbus_connection_call_sync(
                bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
            guint32 result = 0;
            if (r) g_variant_get(r.get(), "(u)", &result);
            // Stays false when there is no bus or the call failed.
            owns_name_ = result == 1;
        }
        {
            std::lock_guard lock(mutex_);
            started_ = true;
        }
        ready_.notify_all();
        g_main_loop_run(loop_);
        if (bus_ != nullptr) {
            if (registration != 0) g_dbus_connection_unregister_object(bus_, registration);
            // The object is unregistered first; closing and unreffing then ends this private
            // connection.
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    // Any other method, RegisterStatusNotifierHost included, gets an empty reply and changes
    // nothing.
    static void method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                       const gchar* name, GVariant* params, GDBusMethodInvocation* inv,
                       gpointer data) {
        auto* self = static_cast<TestWatcher*>(data);
        if (g_strcmp0(name, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            // "&s" borrows the string from params for the length of the call; the Registration
            // copies it.
            g_variant_get(params, "(&s)", &service);
            {
                std::lock_guard lock(self->mutex_);
                // The sender is the caller's unique bus name, so tests can tell which connection
                // registered.
                self->registrations_.push_back({service, sender});
            }
            g_dbus_connection_emit_signal(
                self->bus_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                "StatusNotifierItemRegistered", g_variant_new("(s)", service), nullptr);
        }
        g_dbus_method_invocation_return_value(inv, nullptr);
    }

    // Every property other than the two named here, RegisteredStatusNotifierItems among them, gets
    // the list of registered services.
    static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* name, GError**, gpointer data) {
        auto* self = static_cast<TestWatcher*>(data);
        if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) {
            // Counted so a test can wait until the item has asked.
            ++self->host_queries_;
            return g_variant_new_boolean(self->host_registered_);
        }
        if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
        std::lock_guard lock(self->mutex_);
        for (const auto& r : self->registrations_)
            g_variant_builder_add(&b, "s", r.service.c_str());
        return g_variant_builder_end(&b);
    }

    // Guards started_ and registrations_.
    std::mutex mutex_;
    std::condition_variable ready_;
    bool started_ = false;
    bool owns_name_ = false;
    bool host_registered_;
    // Atomic because it is incremented on the watcher thread and read from the test thread.
    std::atomic<int> host_queries_{0};
    std::vector<Registration> registrations_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::thread thread_;
};

} // namespace murvik::testing
