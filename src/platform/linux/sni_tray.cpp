#include "platform/linux/sni_tray.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include "platform/linux/program_icon.hpp"
#include "util/identity.hpp"

namespace murvik {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr int kBusTimeoutMs = 2000;
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128};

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
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
  </interface>
</node>
)XML";

struct VariantUnref {
    void operator()(GVariant* v) const {
        if (v != nullptr) g_variant_unref(v);
    }
};
struct NodeInfoUnref {
    void operator()(GDBusNodeInfo* n) const {
        if (n != nullptr) g_dbus_node_info_unref(n);
    }
};
struct ErrorFree {
    void operator()(GError* e) const {
        if (e != nullptr) g_error_free(e);
    }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

std::string error_text(const GError* error) {
    return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

void log_error(const std::string& line) {
    std::fputs(("[murvik] " + line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

// The pixmap list of the icon at every size, as StatusNotifierItem wants it.
VariantPtr icon_pixmaps() {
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

VariantPtr empty_pixmaps() {
    return VariantPtr(
        g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0)));
}

// A label in dbusmenu form: underscores start mnemonics there, so literal ones are doubled.
std::string menu_label(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '_') out += '_';
    }
    return out;
}

bool wanted(const gchar* const* names, const char* name) {
    if (names == nullptr || names[0] == nullptr) return true;
    for (auto n = names; *n != nullptr; ++n) {
        if (g_strcmp0(*n, name) == 0) return true;
    }
    return false;
}

class SniTray final : public TrayIcon {
  public:
    explicit SniTray(TrayIconOptions options) : options_(std::move(options)) {}
    ~SniTray() override;

    std::expected<void, std::string> start();
    bool is_hosted() const override;

  private:
    // dbusmenu ids: 0 is the root, item i of the menu has id i + 1.
    const TrayMenuItem* item_for(gint32 id) const {
        if (id < 1 || static_cast<std::size_t>(id) > options_.menu.size()) return nullptr;
        return &options_.menu[static_cast<std::size_t>(id - 1)];
    }
    GVariant* item_properties(gint32 id, const gchar* const* names) const;
    GVariant* layout_node(gint32 id, gint32 depth, const gchar* const* names) const;

    void build_popup_menu();
    void popup_menu(int x, int y, guint button, guint32 time);
    void start_bus();
    void register_with_watcher_sync();
    void on_watcher_appeared(const gchar* owner);
    void on_watcher_vanished();
    void query_host_registered();
    void update_fallback();
    bool xembed_tray_present() const;

    void icon_event(TrayIconEvent::Kind kind, TrayButton button, TrayButtonState state,
                    std::uint32_t time) {
        if (options_.on_icon_event)
            options_.on_icon_event(TrayIconEvent{kind, button, state, time});
    }
    void menu_event(const TrayMenuItem& item, std::uint32_t time) {
        if (options_.on_menu_event) options_.on_menu_event(TrayMenuEvent{item.id, time});
    }

    static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                            const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                            gpointer self);
    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*,
                                  const gchar* interface, const gchar* name, GError** error,
                                  gpointer self);
    void item_method(const gchar* method, GVariant* params, GDBusMethodInvocation* inv);
    void menu_method(const gchar* method, GVariant* params, GDBusMethodInvocation* inv);
    void reply(GDBusMethodInvocation* inv, GVariant* value);

    TrayIconOptions options_;
    std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node_info_;
    GDBusConnection* bus_ = nullptr;
    guint item_registration_ = 0;
    guint menu_registration_ = 0;
    guint watch_id_ = 0;
    guint host_registered_sub_ = 0;
    guint host_unregistered_sub_ = 0;
    std::string bus_name_;
    bool owns_name_ = false;
    std::string watcher_owner_; // the watcher we are registered with; empty when none
    bool host_present_ = false;
    std::string icon_name_;
    VariantPtr pixmaps_;
    VariantPtr no_pixmaps_;
    GtkStatusIcon* fallback_ = nullptr;
    GtkWidget* popup_ = nullptr;
    struct PopupItem {
        SniTray* tray;
        std::size_t index;
    };
    std::vector<std::unique_ptr<PopupItem>> popup_items_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// GtkStatusIcon is the XEmbed tray; it is deprecated in GTK 3 but is the only way there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

SniTray::~SniTray() {
    *alive_ = false;
    if (bus_ != nullptr) {
        if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
        if (host_registered_sub_ != 0)
            g_dbus_connection_signal_unsubscribe(bus_, host_registered_sub_);
        if (host_unregistered_sub_ != 0)
            g_dbus_connection_signal_unsubscribe(bus_, host_unregistered_sub_);
        if (item_registration_ != 0) g_dbus_connection_unregister_object(bus_, item_registration_);
        if (menu_registration_ != 0) g_dbus_connection_unregister_object(bus_, menu_registration_);
        if (owns_name_) {
            VariantPtr r(g_dbus_connection_call_sync(
                bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "ReleaseName", g_variant_new("(s)", bus_name_.c_str()), nullptr,
                G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr));
        }
        g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    if (fallback_ != nullptr) {
        gtk_status_icon_set_visible(fallback_, FALSE);
        g_object_unref(fallback_);
    }
    if (popup_ != nullptr) gtk_widget_destroy(popup_);
}

std::expected<void, std::string> SniTray::start() {
    for (std::size_t i = 0; i < options_.menu.size(); ++i) {
        if (options_.menu[i].id.empty()) return std::unexpected("Tray menu item without an id");
        for (std::size_t j = 0; j < i; ++j) {
            if (options_.menu[j].id == options_.menu[i].id) {
                return std::unexpected("Tray menu item id used twice: " + options_.menu[i].id);
            }
        }
    }
    if (gdk_display_get_default() == nullptr) {
        return std::unexpected("Tray icon needs a display");
    }

    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (theme != nullptr && gtk_icon_theme_has_icon(theme, kAppIdentifier)) {
        icon_name_ = kAppIdentifier;
    }
    pixmaps_ = icon_pixmaps();
    no_pixmaps_ = empty_pixmaps();
    build_popup_menu();

    GError* raw = nullptr;
    node_info_.reset(g_dbus_node_info_new_for_xml(kIntrospection, &raw));
    ErrorPtr error(raw);
    if (!node_info_) return std::unexpected("Tray interface description: " + error_text(raw));

    start_bus();
    update_fallback();
    return {};
}

void SniTray::build_popup_menu() {
    popup_ = gtk_menu_new();
    g_object_ref_sink(popup_);
    for (std::size_t i = 0; i < options_.menu.size(); ++i) {
        GtkWidget* item = gtk_menu_item_new_with_label(options_.menu[i].text.c_str());
        popup_items_.push_back(std::make_unique<PopupItem>(PopupItem{this, i}));
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                             auto* p = static_cast<PopupItem*>(data);
                             p->tray->menu_event(p->tray->options_.menu[p->index],
                                                 gtk_get_current_event_time());
                         }),
                         popup_items_.back().get());
        gtk_menu_shell_append(GTK_MENU_SHELL(popup_), item);
        gtk_widget_show(item);
    }
}

void SniTray::popup_menu(int x, int y, guint button, guint32 time) {
    if (popup_ == nullptr) return;
    struct Where {
        int x, y;
    };
    static Where where;
    where = {x, y};
    gtk_menu_popup(
        GTK_MENU(popup_), nullptr, nullptr,
        [](GtkMenu*, gint* px, gint* py, gboolean* push_in, gpointer data) {
            auto* w = static_cast<Where*>(data);
            *px = w->x;
            *py = w->y;
            *push_in = TRUE;
        },
        &where, button, time);
}

void SniTray::start_bus() {
    GError* raw = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    ErrorPtr error(raw);
    if (bus_ == nullptr) {
        log_error("tray: no session bus (" + error_text(raw) + "); using the XEmbed tray");
        return;
    }
    // Losing the session bus must not end the program; the XEmbed icon can take over.
    g_dbus_connection_set_exit_on_close(bus_, FALSE);

    static const GDBusInterfaceVTable vtable = {
        &SniTray::method_call, &SniTray::get_property, nullptr, {}};
    GDBusInterfaceInfo* item_info =
        g_dbus_node_info_lookup_interface(node_info_.get(), "org.kde.StatusNotifierItem");
    GDBusInterfaceInfo* menu_info =
        g_dbus_node_info_lookup_interface(node_info_.get(), "com.canonical.dbusmenu");
    item_registration_ = g_dbus_connection_register_object(bus_, kTrayItemPath, item_info, &vtable,
                                                           this, nullptr, &raw);
    if (item_registration_ != 0) {
        menu_registration_ = g_dbus_connection_register_object(bus_, kTrayMenuPath, menu_info,
                                                               &vtable, this, nullptr, &raw);
    }
    error.reset(raw);
    if (item_registration_ == 0 || menu_registration_ == 0) {
        log_error("tray: cannot export the status item (" + error_text(raw) +
                  "); using the XEmbed tray");
        return;
    }

    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    VariantPtr owned(g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", bus_name_.c_str(), 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr));
    guint32 result = 0;
    if (owned) g_variant_get(owned.get(), "(u)", &result);
    owns_name_ = result == 1; // primary owner
    if (!owns_name_) bus_name_ = g_dbus_connection_get_unique_name(bus_);

    auto host_changed = +[](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar* signal, GVariant*, gpointer self) {
        auto* tray = static_cast<SniTray*>(self);
        tray->host_present_ = g_strcmp0(signal, "StatusNotifierHostRegistered") == 0;
        if (!tray->host_present_) tray->query_host_registered();
        tray->update_fallback();
    };
    host_registered_sub_ = g_dbus_connection_signal_subscribe(
        bus_, kWatcherName, kWatcherInterface, "StatusNotifierHostRegistered", kWatcherPath,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, host_changed, this, nullptr);
    host_unregistered_sub_ = g_dbus_connection_signal_subscribe(
        bus_, kWatcherName, kWatcherInterface, "StatusNotifierHostUnregistered", kWatcherPath,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, host_changed, this, nullptr);

    // Registered at once, so the caller knows now whether the icon is shown anywhere.
    register_with_watcher_sync();

    watch_id_ = g_bus_watch_name_on_connection(
        bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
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
    VariantPtr r(g_dbus_connection_call_sync(
        bus_, kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        kBusTimeoutMs, nullptr, &raw));
    ErrorPtr error(raw);
    if (!r) return; // no watcher yet; the name watch registers once one appears

    VariantPtr owner(g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr));
    const gchar* unique = nullptr;
    if (owner) g_variant_get(owner.get(), "(&s)", &unique);
    watcher_owner_ = unique != nullptr ? unique : kWatcherName;
    query_host_registered();
}

void SniTray::query_host_registered() {
    VariantPtr r(g_dbus_connection_call_sync(
        bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, nullptr));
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
    host_present_ = g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN) &&
                    g_variant_get_boolean(inner.get());
}

void SniTray::on_watcher_appeared(const gchar* owner) {
    if (owner != nullptr && watcher_owner_ == owner) return; // registered with it already
    watcher_owner_.clear();
    host_present_ = false;
    std::weak_ptr<bool> alive = alive_;
    struct Call {
        SniTray* tray;
        std::weak_ptr<bool> alive;
        std::string owner;
    };
    auto* call = new Call{this, alive, owner != nullptr ? owner : ""};
    g_dbus_connection_call(
        bus_, kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        kBusTimeoutMs, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            VariantPtr r(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
            auto alive = call->alive.lock();
            if (!alive || !*alive || !r) return;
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

bool SniTray::xembed_tray_present() const {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
}

bool SniTray::is_hosted() const {
    if (!watcher_owner_.empty() && host_present_) return true;
    if (fallback_ != nullptr && gtk_status_icon_get_visible(fallback_)) {
        return gtk_status_icon_is_embedded(fallback_) || xembed_tray_present();
    }
    return false;
}

void SniTray::update_fallback() {
    const bool needed = watcher_owner_.empty() || !host_present_;
    if (!needed) {
        if (fallback_ != nullptr) gtk_status_icon_set_visible(fallback_, FALSE);
        return;
    }
    if (fallback_ == nullptr) {
        // Not named (its window's class stays the program's): the icon's window is realized
        // as the icon is made, and naming it then, or hiding it at once, unrealizes that
        // window while its first resize is still under way, after which GDK counts one thaw
        // of updates too many (a Gdk-CRITICAL at every start with an XEmbed tray).
        GdkPixbuf* pixbuf = program_icon_pixbuf(64);
        fallback_ = gtk_status_icon_new_from_pixbuf(pixbuf);
        g_object_unref(pixbuf);
        gtk_status_icon_set_title(fallback_, options_.tooltip.c_str());
        gtk_status_icon_set_tooltip_text(fallback_, options_.tooltip.c_str());
        g_signal_connect(
            fallback_, "button-press-event",
            G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* e, gpointer self) -> gboolean {
                auto* tray = static_cast<SniTray*>(self);
                const TrayButton b = e->button == 1   ? TrayButton::left
                                     : e->button == 3 ? TrayButton::right
                                                      : TrayButton::middle;
                const auto kind = e->type == GDK_2BUTTON_PRESS ? TrayIconEvent::Kind::double_click
                                                               : TrayIconEvent::Kind::click;
                tray->icon_event(kind, b, TrayButtonState::pressed, e->time);
                const bool opens_menu =
                    e->type == GDK_BUTTON_PRESS &&
                    (b == TrayButton::right ||
                     (b == TrayButton::left && tray->options_.menu_on_left_click));
                if (opens_menu) {
                    tray->popup_menu(static_cast<int>(e->x_root), static_cast<int>(e->y_root),
                                     e->button, e->time);
                }
                return TRUE;
            }),
            this);
        g_signal_connect(
            fallback_, "button-release-event",
            G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* e, gpointer self) -> gboolean {
                auto* tray = static_cast<SniTray*>(self);
                const TrayButton b = e->button == 1   ? TrayButton::left
                                     : e->button == 3 ? TrayButton::right
                                                      : TrayButton::middle;
                tray->icon_event(TrayIconEvent::Kind::click, b, TrayButtonState::released, e->time);
                return TRUE;
            }),
            this);
    }
    gtk_status_icon_set_visible(fallback_, TRUE);
}

#pragma GCC diagnostic pop

void SniTray::reply(GDBusMethodInvocation* inv, GVariant* value) {
    g_dbus_method_invocation_return_value(inv, value);
    // The handler that follows may end the process; let the answer leave first.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

void SniTray::method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                          const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                          gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    if (g_strcmp0(interface, "org.kde.StatusNotifierItem") == 0) {
        tray->item_method(method, params, inv);
    } else {
        tray->menu_method(method, params, inv);
    }
}

void SniTray::item_method(const gchar* method, GVariant* params, GDBusMethodInvocation* inv) {
    const std::string name = method;
    if (name == "Scroll") {
        reply(inv, nullptr);
        return;
    }
    gint32 x = 0;
    gint32 y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    reply(inv, nullptr);
    const guint32 time = gtk_get_current_event_time();
    if (name == "Activate") {
        // The host's left click. With the menu on left click it opens the menu instead.
        if (options_.menu_on_left_click) {
            popup_menu(x, y, 1, time);
            return;
        }
        icon_event(TrayIconEvent::Kind::click, TrayButton::left, TrayButtonState::pressed, time);
        icon_event(TrayIconEvent::Kind::click, TrayButton::left, TrayButtonState::released, time);
    } else if (name == "SecondaryActivate") {
        icon_event(TrayIconEvent::Kind::click, TrayButton::middle, TrayButtonState::pressed, time);
        icon_event(TrayIconEvent::Kind::click, TrayButton::middle, TrayButtonState::released, time);
    } else if (name == "ContextMenu") {
        icon_event(TrayIconEvent::Kind::click, TrayButton::right, TrayButtonState::pressed, time);
        popup_menu(x, y, 3, time);
        icon_event(TrayIconEvent::Kind::click, TrayButton::right, TrayButtonState::released, time);
    }
}

GVariant* SniTray::item_properties(gint32 id, const gchar* const* names) const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
        if (wanted(names, "children-display"))
            g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else if (const TrayMenuItem* item = item_for(id)) {
        if (wanted(names, "type"))
            g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("standard"));
        if (wanted(names, "label"))
            g_variant_builder_add(&b, "{sv}", "label",
                                  g_variant_new_string(menu_label(item->text).c_str()));
        if (wanted(names, "enabled"))
            g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(TRUE));
        if (wanted(names, "visible"))
            g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&b);
}

GVariant* SniTray::layout_node(gint32 id, gint32 depth, const gchar* const* names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
        for (std::size_t i = 0; i < options_.menu.size(); ++i) {
            g_variant_builder_add(
                &children, "v",
                layout_node(static_cast<gint32>(i + 1), depth < 0 ? -1 : depth - 1, names));
        }
    }
    return g_variant_new("(i@a{sv}av)", id, item_properties(id, names), &children);
}

void SniTray::menu_method(const gchar* method, GVariant* params, GDBusMethodInvocation* inv) {
    const std::string name = method;
    auto known = [this](gint32 id) { return id == 0 || item_for(id) != nullptr; };
    auto unknown_id = [inv](gint32 id) {
        g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "Unknown menu item id %d", id);
    };

    if (name == "GetLayout") {
        gint32 parent = 0;
        gint32 depth = 0;
        const gchar** names = nullptr;
        g_variant_get(params, "(ii^a&s)", &parent, &depth, &names);
        if (!known(parent)) {
            g_free(names);
            unknown_id(parent);
            return;
        }
        GVariant* node = layout_node(parent, depth, names);
        g_free(names);
        reply(inv, g_variant_new("(u@(ia{sv}av))", 1u, node));
    } else if (name == "GetGroupProperties") {
        GVariantIter* ids = nullptr;
        const gchar** names = nullptr;
        g_variant_get(params, "(ai^a&s)", &ids, &names);
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        gint32 id = 0;
        while (g_variant_iter_next(ids, "i", &id)) {
            if (known(id)) g_variant_builder_add(&out, "(i@a{sv})", id, item_properties(id, names));
        }
        g_variant_iter_free(ids);
        g_free(names);
        reply(inv, g_variant_new("(a(ia{sv}))", &out));
    } else if (name == "GetProperty") {
        gint32 id = 0;
        const gchar* prop = nullptr;
        g_variant_get(params, "(i&s)", &id, &prop);
        if (!known(id)) {
            unknown_id(id);
            return;
        }
        const gchar* only[] = {prop, nullptr};
        VariantPtr props(g_variant_ref_sink(item_properties(id, only)));
        VariantPtr value(g_variant_lookup_value(props.get(), prop, nullptr));
        if (!value) {
            g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "Unknown property %s", prop);
            return;
        }
        reply(inv, g_variant_new("(v)", value.get()));
    } else if (name == "Event") {
        gint32 id = 0;
        const gchar* event = nullptr;
        GVariant* data = nullptr;
        guint32 time = 0;
        g_variant_get(params, "(i&svu)", &id, &event, &data, &time);
        g_variant_unref(data);
        if (!known(id)) {
            unknown_id(id);
            return;
        }
        const std::string event_id = event;
        reply(inv, nullptr);
        if (event_id == "clicked") {
            if (const TrayMenuItem* item = item_for(id)) menu_event(*item, time);
        }
    } else if (name == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(params, "(a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        struct Clicked {
            const TrayMenuItem* item;
            guint32 time;
        };
        std::vector<Clicked> clicked;
        gint32 id = 0;
        const gchar* event = nullptr;
        GVariant* data = nullptr;
        guint32 time = 0;
        while (g_variant_iter_next(events, "(i&svu)", &id, &event, &data, &time)) {
            if (!known(id)) {
                g_variant_builder_add(&errors, "i", id);
            } else if (g_strcmp0(event, "clicked") == 0 && item_for(id) != nullptr) {
                clicked.push_back({item_for(id), time});
            }
            g_variant_unref(data);
        }
        g_variant_iter_free(events);
        reply(inv, g_variant_new("(ai)", &errors));
        for (const Clicked& c : clicked)
            menu_event(*c.item, c.time);
    } else if (name == "AboutToShow") {
        gint32 id = 0;
        g_variant_get(params, "(i)", &id);
        if (!known(id)) {
            unknown_id(id);
            return;
        }
        reply(inv, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
        GVariantIter* ids = nullptr;
        g_variant_get(params, "(ai)", &ids);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        while (g_variant_iter_next(ids, "i", &id)) {
            if (!known(id)) g_variant_builder_add(&errors, "i", id);
        }
        g_variant_iter_free(ids);
        reply(inv, g_variant_new("(@aiai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                 &errors));
    } else {
        g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "Unknown method %s", method);
    }
}

GVariant* SniTray::get_property(GDBusConnection*, const gchar*, const gchar*,
                                const gchar* interface, const gchar* name, GError** error,
                                gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    const std::string prop = name;
    if (g_strcmp0(interface, "com.canonical.dbusmenu") == 0) {
        if (prop == "Version") return g_variant_new_uint32(3);
        if (prop == "TextDirection") return g_variant_new_string("ltr");
        if (prop == "Status") return g_variant_new_string("normal");
        if (prop == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    } else {
        const TrayIconOptions& o = tray->options_;
        if (prop == "Category") return g_variant_new_string("ApplicationStatus");
        if (prop == "Id") return g_variant_new_string(o.id.c_str());
        if (prop == "Title") return g_variant_new_string(o.tooltip.c_str());
        if (prop == "Status") return g_variant_new_string("Active");
        if (prop == "WindowId") return g_variant_new_int32(0);
        if (prop == "IconThemePath") return g_variant_new_string("");
        if (prop == "IconName") return g_variant_new_string(tray->icon_name_.c_str());
        if (prop == "IconPixmap") return g_variant_ref(tray->pixmaps_.get());
        if (prop == "OverlayIconName" || prop == "AttentionIconName" ||
            prop == "AttentionMovieName")
            return g_variant_new_string("");
        if (prop == "OverlayIconPixmap" || prop == "AttentionIconPixmap")
            return g_variant_ref(tray->no_pixmaps_.get());
        if (prop == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", tray->icon_name_.c_str(), tray->pixmaps_.get(),
                                 o.tooltip.c_str(), "");
        if (prop == "ItemIsMenu") return g_variant_new_boolean(o.menu_on_left_click);
        if (prop == "Menu") return g_variant_new_object_path(kTrayMenuPath);
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "Unknown property %s", name);
    return nullptr;
}

} // namespace

std::expected<TrayIconPtr, std::string> create_system_tray_icon(TrayIconOptions options) {
    auto tray = std::make_unique<SniTray>(std::move(options));
    if (auto started = tray->start(); !started) return std::unexpected(started.error());
    return tray;
}

} // namespace murvik
