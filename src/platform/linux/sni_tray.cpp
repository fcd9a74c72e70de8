// The tray icon as a StatusNotifierItem on the session bus, with its menu over dbusmenu;
// the XEmbed icon stands in while no StatusNotifierItem host shows the item.
#include "platform/linux/sni_tray.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

#include "platform/linux/program_icon.hpp"
#include "platform/linux/tray_parts.hpp"
#include "util/forward_error.hpp"
#include "util/identity.hpp"

namespace murvik {

namespace tray {

// Gives a GError's message, or "unknown error" when the error or its message is null, so a log or
// error line can always be built from whatever a GLib call left behind.
std::string error_text(const GError* error) {
    return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

// Parses the introspection XML into node info that is later looked up per interface; on failure
// the prefixed GError text is returned instead.
std::expected<NodeInfoPtr, std::string> parse_interfaces(const char* xml) {
    GError* raw = nullptr;
    NodeInfoPtr node_info(g_dbus_node_info_new_for_xml(xml, &raw));
    // Owned at once, so the GError is freed on both the failing and the succeeding path.
    ErrorPtr error(raw);
    if (!node_info) return std::unexpected("Tray interface description: " + error_text(raw));
    return node_info;
}

// Sends the reply (a null value gives an empty reply) and then blocks until the connection's
// outgoing queue is written, so the host has its answer before the handler goes on to act on the
// call.
void reply_now(GDBusMethodInvocation* inv, GVariant* value) {
    GDBusConnection* bus = g_dbus_method_invocation_get_connection(inv);
    g_dbus_method_invocation_return_value(inv, value);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

} // namespace tray

namespace {

using namespace tray;

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
// Timeout for each bus method call made here, synchronous or not, so a stuck peer holds a call for
// at most two seconds.
constexpr int kBusTimeoutMs = 2000;
// Each size gives one square entry in the IconPixmap list, seven entries in all.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128};

// Only the methods and properties declared here reach method and property below; Scroll is
// declared but answered without effect.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
  </interface>
</node>
)XML";

// Flushed at once so the line is written even if the program ends right after.
void log_error(const std::string& line) {
    std::fputs(("[murvik] " + line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

// The pixmap list of the icon at every size, as StatusNotifierItem wants it.
VariantPtr icon_pixmaps() {
    // For each size, the ARGB32 bytes are wrapped as a fixed array of one-byte elements and added
    // as (width, height, bytes); the final ref-sink turns the floating array into a reference
    // owned by VariantPtr, which property then hands out with extra references.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (int size : kIconSizes) {
        const auto pixels = program_icon_argb32(size);
        GVariant* bytes =
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixels.data(), pixels.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", size, size, bytes);
    }
    return VariantPtr(g_variant_ref_sink(g_variant_builder_end(&builder)));
}

// An empty a(iiay) list, held the same way, served for the overlay and attention pixmaps.
VariantPtr empty_pixmaps() {
    return VariantPtr(
        g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0)));
}

// A StatusNotifierItem exported on the session bus, with an XEmbed icon shown whenever no watcher
// with a host has taken the item; it may only be used after start succeeds, which
// create_system_tray_icon makes sure of.
class SniTray final : public TrayIcon {
  public:
    explicit SniTray(TrayIconOptions options) : options_(std::move(options)) {}
    ~SniTray() override;

    std::expected<void, std::string> start();
    bool is_hosted() const override;

  private:
    void start_bus();
    void register_with_watcher_sync();
    void on_watcher_appeared(const gchar* owner);
    void on_watcher_vanished();
    void query_host_registered();
    void update_fallback();

    void menu_event(const TrayMenuItem& item, std::uint32_t time) {
        if (options_.on_menu_event) options_.on_menu_event(TrayMenuEvent{item.id, time});
    }

    // Friendship lets export_object call the private method and property handlers on this object.
    template <class T>
    friend guint tray::export_object(GDBusConnection*, const char*, GDBusInterfaceInfo*, T*,
                                     GError**);
    void method(const gchar* name, GVariant* params, GDBusMethodInvocation* inv);
    GVariant* property(const gchar* name, GError** error) const;

    TrayIconOptions options_;
    NodeInfoPtr node_info_;
    GObjectPtr<GDBusConnection> bus_;
    // Registration id of the exported item object; zero when export never happened, which the
    // destructor checks.
    guint item_registration_ = 0;
    // Watch on the watcher's name; its appear and vanish callbacks redo the registration and
    // refresh the fallback.
    guint watch_id_ = 0;
    guint host_registered_sub_ = 0;
    guint host_unregistered_sub_ = 0;
    // The well-known name when this process owns it, otherwise the connection's unique name; this
    // is the name handed to the watcher.
    std::string bus_name_;
    bool owns_name_ = false;
    std::string watcher_owner_; // the watcher we are registered with; empty when none
    // Whether the watcher reports a host; it counts only together with a non-empty watcher_owner_.
    bool host_present_ = false;
    std::string icon_name_;
    // Built once in start; property reads add references to these instead of building new
    // variants.
    VariantPtr pixmaps_;
    VariantPtr no_pixmaps_;
    // Declared in this order so the XEmbed icon goes before the popup it opens.
    std::unique_ptr<TrayPopup> popup_;
    std::unique_ptr<DbusMenu> menu_;
    std::unique_ptr<XembedTray> fallback_;
    // Weak pointers to this flag ride along with pending asynchronous calls; the destructor clears
    // it first so a reply arriving later touches nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Bus teardown runs only when a connection was made: the name watch and signal subscriptions go
// first so no callback reaches this object, then the exported object and menu, then the name, and
// the flush sends these messages before the connection reference is dropped.
SniTray::~SniTray() {
    *alive_ = false;
    if (bus_) {
        if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
        if (host_registered_sub_ != 0)
            g_dbus_connection_signal_unsubscribe(bus_.get(), host_registered_sub_);
        if (host_unregistered_sub_ != 0)
            g_dbus_connection_signal_unsubscribe(bus_.get(), host_unregistered_sub_);
        if (item_registration_ != 0)
            g_dbus_connection_unregister_object(bus_.get(), item_registration_);
        menu_.reset();
        if (owns_name_) {
            // The reply is ignored, but the call is synchronous, so the name is released before
            // the connection goes.
            VariantPtr r(g_dbus_connection_call_sync(
                bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "ReleaseName", g_variant_new("(s)", bus_name_.c_str()), nullptr,
                G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr));
        }
        g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
        bus_.reset();
    }
    fallback_.reset();
    popup_.reset();
}

std::expected<void, std::string> SniTray::start() {
    // Menu ids must be non-empty and unique, compared pairwise: with ids "show", "quit", "show"
    // the check fails at the third item and names "show".
    for (std::size_t i = 0; i < options_.menu.size(); ++i) {
        if (options_.menu[i].id.empty()) return std::unexpected("Tray menu item without an id");
        for (std::size_t j = 0; j < i; ++j) {
            if (options_.menu[j].id == options_.menu[i].id) {
                return std::unexpected("Tray menu item id used twice: " + options_.menu[i].id);
            }
        }
    }
    // Both the popup and the XEmbed icon need a GDK display, so there is nothing to show without
    // one.
    if (gdk_display_get_default() == nullptr) {
        return std::unexpected("Tray icon needs a display");
    }

    GtkIconTheme* theme = gtk_icon_theme_get_default();
    // IconName carries the identifier only when the current theme has an icon of that name;
    // otherwise it stays empty and the item offers just the pixmaps.
    if (theme != nullptr && gtk_icon_theme_has_icon(theme, kAppIdentifier)) {
        icon_name_ = kAppIdentifier;
    }
    pixmaps_ = icon_pixmaps();
    no_pixmaps_ = empty_pixmaps();
    // One callback serves both the popup and the dbusmenu, so either way a choice reaches
    // menu_event.
    const MenuChoice chosen = [this](const TrayMenuItem& item, std::uint32_t time) {
        menu_event(item, time);
    };
    popup_ = std::make_unique<TrayPopup>(options_.menu, chosen);
    // The XEmbed icon exists before any bus work, so every bus failure below can fall back to it.
    fallback_ = std::make_unique<XembedTray>(options_, *popup_);

    auto node_info = parse_interfaces(kIntrospection);
    if (!node_info) return std::unexpected(node_info.error());
    node_info_ = std::move(*node_info);
    auto menu = DbusMenu::create(options_.menu, chosen);
    if (!menu) return std::unexpected(menu.error());
    menu_ = std::move(*menu);

    // start_bus only logs its failures, so start still succeeds; update_fallback then shows the
    // XEmbed icon unless a watcher with a host was found.
    start_bus();
    update_fallback();
    return {};
}

void SniTray::start_bus() {
    GError* raw = nullptr;
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    ErrorPtr error(raw);
    if (!bus_) {
        log_error("tray: no session bus (" + error_text(raw) + "); using the XEmbed tray");
        return;
    }
    // Losing the session bus must not end the program; the XEmbed icon can take over.
    g_dbus_connection_set_exit_on_close(bus_.get(), FALSE);

    // If the object export fails, the menu export is not tried; error then owns whichever GError
    // the failing step set.
    item_registration_ = export_object(
        bus_.get(), kTrayItemPath,
        g_dbus_node_info_lookup_interface(node_info_.get(), kItemInterface), this, &raw);
    const bool menu_exported =
        item_registration_ != 0 && menu_->export_at(bus_.get(), kTrayMenuPath, &raw);
    error.reset(raw);
    if (!menu_exported) {
        log_error("tray: cannot export the status item (" + error_text(raw) +
                  "); using the XEmbed tray");
        return;
    }

    // A per-process name, for example "org.kde.StatusNotifierItem-4242-1" for process 4242.
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    VariantPtr owned(g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", bus_name_.c_str(), 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr));
    guint32 result = 0;
    // A failed call leaves result at 0, so the name counts as not owned and the unique name is
    // registered instead.
    if (owned) g_variant_get(owned.get(), "(u)", &result);
    owns_name_ = result == 1; // primary owner
    if (!owns_name_) bus_name_ = g_dbus_connection_get_unique_name(bus_.get());

    // The unary plus turns the captureless lambda into the plain function pointer the subscription
    // wants; an unregistered host makes the tray ask the watcher again, since its property can
    // still report another host.
    auto host_changed = +[](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar* signal, GVariant*, gpointer self) {
        auto* tray = static_cast<SniTray*>(self);
        tray->host_present_ = g_strcmp0(signal, "StatusNotifierHostRegistered") == 0;
        if (!tray->host_present_) tray->query_host_registered();
        tray->update_fallback();
    };
    host_registered_sub_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kWatcherName, kWatcherInterface, "StatusNotifierHostRegistered", kWatcherPath,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, host_changed, this, nullptr);
    host_unregistered_sub_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kWatcherName, kWatcherInterface, "StatusNotifierHostUnregistered", kWatcherPath,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, host_changed, this, nullptr);

    // Registered at once, so the caller knows now whether the icon is shown anywhere.
    register_with_watcher_sync();

    // The appear callback also fires for a watcher that is already present; on_watcher_appeared
    // skips it when that owner is the one just registered with.
    watch_id_ = g_bus_watch_name_on_connection(
        bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
            static_cast<SniTray*>(self)->on_watcher_appeared(owner);
        },
        [](GDBusConnection*, const gchar*, gpointer self) {
            static_cast<SniTray*>(self)->on_watcher_vanished();
        },
        this, nullptr);
}

void SniTray::register_with_watcher_sync() {
    GError* raw = nullptr;
    // NO_AUTO_START keeps this call from starting a watcher that is not running.
    VariantPtr r(g_dbus_connection_call_sync(
        bus_.get(), kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        kBusTimeoutMs, nullptr, &raw));
    ErrorPtr error(raw);
    if (!r) return; // no watcher yet; the name watch registers once one appears

    // The watcher's unique owner is recorded so the name watch's first report can be matched; if
    // the lookup fails the well-known name stands in, which no reported owner equals.
    VariantPtr owner(g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr));
    const gchar* unique = nullptr;
    if (owner) g_variant_get(owner.get(), "(&s)", &unique);
    watcher_owner_ = unique != nullptr ? unique : kWatcherName;
    query_host_registered();
}

void SniTray::query_host_registered() {
    VariantPtr r(g_dbus_connection_call_sync(
        bus_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, nullptr));
    // A failed property read counts as hosted whenever the tray is registered with a watcher.
    if (!r) {
        // A watcher without the property: trust it to show the icon.
        host_present_ = !watcher_owner_.empty();
        return;
    }
    VariantPtr inner;
    {
        GVariant* v = nullptr;
        g_variant_get(r.get(), "(v)", &v);
        inner.reset(v);
    }
    // Only a boolean true counts; a value of any other type means no host.
    host_present_ = g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN) &&
                    g_variant_get_boolean(inner.get());
}

void SniTray::on_watcher_appeared(const gchar* owner) {
    // A different owner means a new watcher: the state is cleared, the fallback stays as it is,
    // and registration is redone without blocking.
    if (owner != nullptr && watcher_owner_ == owner) return; // registered with it already
    watcher_owner_.clear();
    host_present_ = false;
    std::weak_ptr<bool> alive = alive_;
    struct Call {
        SniTray* tray;
        std::weak_ptr<bool> alive;
        std::string owner;
    };
    // The heap Call is taken over by a unique_ptr in the callback, so it is freed on every reply,
    // including when the tray is gone or the call failed.
    auto* call = new Call{this, alive, owner != nullptr ? owner : ""};
    g_dbus_connection_call(
        bus_.get(), kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        kBusTimeoutMs, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            VariantPtr r(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
            auto alive = call->alive.lock();
            if (!alive || !*alive || !r) return;
            // Only a successful registration records the owner; after a failure watcher_owner_
            // stays empty and the XEmbed icon remains available.
            call->tray->watcher_owner_ = call->owner;
            call->tray->query_host_registered();
            call->tray->update_fallback();
        },
        call);
}

void SniTray::on_watcher_vanished() {
    watcher_owner_.clear();
    host_present_ = false;
    update_fallback();
}

bool SniTray::is_hosted() const {
    // With no hosted StatusNotifierItem, the answer comes from the XEmbed icon.
    if (!watcher_owner_.empty() && host_present_) return true;
    return fallback_->is_hosted();
}

void SniTray::update_fallback() {
    // The XEmbed icon is shown exactly when the item lacks either a registered watcher or a host.
    const bool needed = watcher_owner_.empty() || !host_present_;
    if (needed) {
        fallback_->show();
    } else {
        fallback_->hide();
    }
}

void SniTray::method(const gchar* method, GVariant* params, GDBusMethodInvocation* inv) {
    const std::string name = method;
    if (name == "Scroll") {
        // Scroll takes (is), not (ii), so it is answered before the coordinates are read and
        // nothing more is done.
        reply_now(inv, nullptr);
        return;
    }
    gint32 x = 0;
    gint32 y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    reply_now(inv, nullptr);
    // GTK gives GDK_CURRENT_TIME when no GTK event is being handled.
    const guint32 time = gtk_get_current_event_time();
    if (name == "Activate") {
        // The host's left click. With the menu on left click it opens the menu instead.
        if (options_.menu_on_left_click) {
            popup_->open(x, y, 1, time);
            return;
        }
        // A left click is reported as a press and a release with the same time.
        report(options_,
               {TrayIconEvent::Kind::click, TrayButton::left, TrayButtonState::pressed, time});
        report(options_,
               {TrayIconEvent::Kind::click, TrayButton::left, TrayButtonState::released, time});
    } else if (name == "SecondaryActivate") {
        report(options_,
               {TrayIconEvent::Kind::click, TrayButton::middle, TrayButtonState::pressed, time});
        report(options_,
               {TrayIconEvent::Kind::click, TrayButton::middle, TrayButtonState::released, time});
    } else if (name == "ContextMenu") {
        report(options_,
               {TrayIconEvent::Kind::click, TrayButton::right, TrayButtonState::pressed, time});
        // The popup opens between the press and the release, at the host's coordinates, with
        // button 3.
        popup_->open(x, y, 3, time);
        report(options_,
               {TrayIconEvent::Kind::click, TrayButton::right, TrayButtonState::released, time});
    }
}

GVariant* SniTray::property(const gchar* name, GError** error) const {
    const std::string prop = name;
    const TrayIconOptions& o = options_;
    if (prop == "Category") return g_variant_new_string("ApplicationStatus");
    if (prop == "Id") return g_variant_new_string(o.id.c_str());
    if (prop == "Title") return g_variant_new_string(o.tooltip.c_str());
    if (prop == "Status") return g_variant_new_string("Active");
    if (prop == "WindowId") return g_variant_new_int32(0);
    if (prop == "IconThemePath") return g_variant_new_string("");
    if (prop == "IconName") return g_variant_new_string(icon_name_.c_str());
    // An extra reference to the shared pixmaps; GDBus takes it over with the reply.
    if (prop == "IconPixmap") return g_variant_ref(pixmaps_.get());
    if (prop == "OverlayIconName" || prop == "AttentionIconName" || prop == "AttentionMovieName")
        return g_variant_new_string("");
    if (prop == "OverlayIconPixmap" || prop == "AttentionIconPixmap")
        return g_variant_ref(no_pixmaps_.get());
    if (prop == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", icon_name_.c_str(), pixmaps_.get(), o.tooltip.c_str(),
                             "");
    // Mirrors menu_on_left_click, which also makes Activate open the popup.
    if (prop == "ItemIsMenu") return g_variant_new_boolean(o.menu_on_left_click);
    if (prop == "Menu") return g_variant_new_object_path(kTrayMenuPath);
    // Any other name fails with UnknownProperty and a null value.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "Unknown property %s", name);
    return nullptr;
}

} // namespace

std::expected<TrayIconPtr, std::string> create_system_tray_icon(TrayIconOptions options) {
    // A failed start destroys the tray at once; the destructor copes with an early stop, since bus
    // teardown runs only with a connection and resetting unset pointers does nothing.
    auto tray = std::make_unique<SniTray>(std::move(options));
    if (auto started = tray->start(); !started) return forward_error(started);
    return tray;
}

} // namespace murvik
