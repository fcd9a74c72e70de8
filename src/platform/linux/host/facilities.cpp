// The facilities that are plain GTK and GLib: clipboard, notification, shell.
#include "platform/linux/host/gtk_host.hpp"
#include "util/identity.hpp"

namespace murvik {
namespace {

using nlohmann::json;

// Builds the error text in the form "plugin:<facility>|<op>: <what>". For example, ("clipboard",
// "write_text", "missing or invalid `text`") gives "plugin:clipboard|write_text: missing or
// invalid `text`".
std::string op_error(std::string_view facility, std::string_view op, std::string_view what) {
    return "plugin:" + std::string(facility) + "|" + std::string(op) + ": " + std::string(what);
}

// A clipboard owner gets this long to hand over its text.
constexpr guint kClipboardPatienceMs = 2000;

// Text on the desktop's CLIPBOARD selection.
class ClipboardFacility final : public Facility {
  public:
    std::string_view name() const override { return "clipboard"; }

    // Only read_text answers later, from GTK callbacks. write_text and clear answer at once. Any
    // other operation falls to Facility::call, which answers that it is not supported by this
    // host.
    void call(HostContext& host, const PageCall& call, InvokeReply reply) override {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (call.operation == "read_text") {
            TextRead::start(std::move(reply));
        } else if (call.operation == "write_text") {
            auto text = call.args.find("text");
            if (text == call.args.end() || !text->is_string()) {
                reply(
                    std::unexpected(op_error(name(), call.operation, "missing or invalid `text`")));
                return;
            }
            const auto& value = text->get_ref<const std::string&>();
            // The length comes from the std::string itself rather than from a terminator.
            gtk_clipboard_set_text(clipboard, value.data(), static_cast<gint>(value.size()));
            // Marks every target as storable, so the gtk_clipboard_store in HostImpl::exit can
            // hand this text to a clipboard manager.
            gtk_clipboard_set_can_store(clipboard, nullptr, 0);
            reply(json(nullptr));
        } else if (call.operation == "clear") {
            gtk_clipboard_clear(clipboard);
            reply(json(nullptr));
        } else {
            Facility::call(host, call, std::move(reply));
        }
    }

  private:
    // One read of the text on CLIPBOARD, answered once: with the text, null when there is
    // none, or an error when the owner stays silent. Each read has a widget of its own, so
    // a silent owner's request goes with it and never holds up the next read.
    struct TextRead {
        // The reply is called once, from finish, which `answered` guards.
        InvokeReply reply;
        WidgetPtr<GtkWidget> widget{};
        // A timer of 0 means no timeout source is pending.
        guint timer = 0;
        // An index into kTargets: the form being asked for now.
        std::size_t target = 0;
        bool answered = false;

        // These forms are asked for in this order, one after another, until one gives text.
        static constexpr const char* kTargets[] = {"UTF8_STRING", "COMPOUND_TEXT", "STRING"};

        // The TextRead owns itself: it is deleted only by the idle callback that finish queues.
        // The widget is realized before it asks for the selection.
        static void start(InvokeReply reply) {
            auto* read = new TextRead{std::move(reply)};
            read->widget.reset(GTK_WIDGET(g_object_ref_sink(gtk_invisible_new())));
            gtk_widget_realize(read->widget.get());
            g_signal_connect(read->widget.get(), "selection-received", G_CALLBACK(on_received),
                             read);
            // The patience covers the whole read, every form together, counted from its start.
            read->timer = g_timeout_add(kClipboardPatienceMs, on_timeout, read);
            read->request();
        }

        void request() {
            // A false return means the request was not sent at all, so the read ends with an error
            // at once.
            if (!gtk_selection_convert(widget.get(), GDK_SELECTION_CLIPBOARD,
                                       gdk_atom_intern_static_string(kTargets[target]),
                                       GDK_CURRENT_TIME)) {
                finish(std::unexpected(op_error("clipboard", "read_text",
                                                "the clipboard could not be asked")));
            }
        }

        static void on_received(GtkWidget*, GtkSelectionData* data, guint, gpointer self) {
            auto* read = static_cast<TextRead*>(self);
            // An answer that arrives after finish, but before the idle deletion, is ignored.
            if (read->answered) return;
            g_autofree guchar* text = gtk_selection_data_get_text(data);
            if (text) {
                read->finish(json(reinterpret_cast<const char*>(text)));
            } else if (++read->target < std::size(kTargets)) {
                read->request(); // the owner may offer the text in an older form
            } else {
                read->finish(json(nullptr));
            }
        }

        static gboolean on_timeout(gpointer self) {
            auto* read = static_cast<TextRead*>(self);
            // The timer is cleared before finish, so finish does not remove the source that is
            // running now. Returning G_SOURCE_REMOVE ends it.
            read->timer = 0;
            read->finish(std::unexpected(op_error("clipboard", "read_text",
                                                  "the clipboard's owner did not answer")));
            return G_SOURCE_REMOVE;
        }

        // The reply, the timeout and a failed request can each reach finish, and the first one to
        // arrive wins. The TextRead, and with it the widget, is freed later, from the idle
        // callback.
        void finish(InvokeResult result) {
            if (answered) return;
            answered = true;
            if (timer) g_source_remove(timer);
            timer = 0;
            reply(std::move(result));
            // Not from inside the widget's own signal: destroying it drops a pending request.
            g_idle_add(
                [](gpointer self) -> gboolean {
                    std::unique_ptr<TextRead> read(static_cast<TextRead*>(self));
                    gtk_selection_remove_all(read->widget.get());
                    return G_SOURCE_REMOVE;
                },
                this);
        }
    };
};

// Desktop notifications through the freedesktop notification service.
class NotificationFacility final : public Facility {
  public:
    std::string_view name() const override { return "notification"; }

    // Permission is always reported as granted. The listing queries answer an empty array, and
    // every other operation answers null.
    void call(HostContext&, const PageCall& call, InvokeReply reply) override {
        const auto& op = call.operation;
        if (op == "is_permission_granted") {
            reply(json(true));
        } else if (op == "request_permission" || op == "permission_state") {
            reply(json("granted"));
        } else if (op == "notify") {
            notify(call.args, std::move(reply));
        } else if (op == "get_pending" || op == "get_active" || op == "list_channels") {
            reply(json::array());
        } else {
            // Channels, action types, cancelling: nothing to keep on this desktop.
            reply(json(nullptr));
        }
    }

  private:
    static void notify(const json& args, InvokeReply reply) {
        // The title and body are read from args["options"] when that is an object, otherwise from
        // args itself. The title defaults to kProductName and the body to an empty text.
        const json& options =
            args.contains("options") && args["options"].is_object() ? args["options"] : args;
        std::string title = options.value("title", std::string(kProductName));
        std::string body = options.value("body", std::string());
        // The connection is fetched synchronously, and its error is not kept: only a missing bus
        // is reported.
        g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus) {
            reply(std::unexpected(std::string("No session bus for notifications")));
            return;
        }
        // The arguments follow the Notify signature: app name, replaces-id 0 for a new
        // notification, no icon, summary, body, no actions, no hints, and -1 for the server's
        // default expiry.
        GVariant* parameters = g_variant_new("(susssasa{sv}i)", kProductName, 0u, "", title.c_str(),
                                             body.c_str(), nullptr, nullptr, -1);
        // The call times out after 5000 ms. The reply moves to the heap and is owned by
        // on_notified from then on.
        g_dbus_connection_call(bus, "org.freedesktop.Notifications",
                               "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                               "Notify", parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                               5000, nullptr, on_notified, new InvokeReply(std::move(reply)));
    }

    static void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
        // Taking ownership here frees the reply on both the error path and the success path.
        std::unique_ptr<InvokeReply> reply(static_cast<InvokeReply*>(data));
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) answer =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!answer) {
            std::string text = error ? error->message : "unknown error";
            (*reply)(std::unexpected("Notification failed: " + text));
            return;
        }
        (*reply)(json(nullptr));
    }
};

// Registered so the set of facilities is complete; no page is granted any of it.
class ShellFacility final : public Facility {
  public:
    // It overrides only name(), so any call that reaches it is answered by Facility::call as not
    // supported.
    std::string_view name() const override { return "shell"; }
};

} // namespace

// Each factory returns a new, independent facility for the host to register.
std::unique_ptr<Facility> clipboard_facility() {
    return std::make_unique<ClipboardFacility>();
}
std::unique_ptr<Facility> notification_facility() {
    return std::make_unique<NotificationFacility>();
}
std::unique_ptr<Facility> shell_facility() {
    return std::make_unique<ShellFacility>();
}

} // namespace murvik
