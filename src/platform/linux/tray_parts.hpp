#pragma once

// The pieces that sni_tray.cpp puts together into the desktop's tray icon: the menu as a
// GTK popup, the same menu over dbusmenu, and the XEmbed icon for desktops without a
// StatusNotifierItem host.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "platform/linux/glib_ptr.hpp"
#include "platform/tray.hpp"

namespace murvik::tray {

std::string error_text(const GError* error);

// Parses a bus object's interface description; the error names the tray.
std::expected<NodeInfoPtr, std::string> parse_interfaces(const char* xml);

// Exports `self` at `path` with the interface `info`: its method() and property() answer
// the calls. Gives the registration id, 0 with `error` set when the bus refuses.
template <class T>
guint export_object(GDBusConnection* bus, const char* path, GDBusInterfaceInfo* info, T* self,
                    GError** error) {
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
           GVariant* params, GDBusMethodInvocation* inv,
           gpointer p) { static_cast<T*>(p)->method(method, params, inv); },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
           GError** error, gpointer p) { return static_cast<T*>(p)->property(name, error); },
        nullptr,
        {}};
    return g_dbus_connection_register_object(bus, path, info, &vtable, self, nullptr, error);
}

// Answers a bus call and sends the answer at once: the handler that follows may end the
// process.
void reply_now(GDBusMethodInvocation* inv, GVariant* value);

// Hands an event of the icon to its handler, when it has one.
inline void report(const TrayIconOptions& options, const TrayIconEvent& event) {
    if (options.on_icon_event) options.on_icon_event(event);
}

// A menu item the user chose, with the X server time of the choice.
using MenuChoice = std::function<void(const TrayMenuItem&, std::uint32_t time)>;

// The menu as a GTK popup: for a host that asks us to show the menu, and the XEmbed icon.
class TrayPopup {
  public:
    TrayPopup(const std::vector<TrayMenuItem>& items, MenuChoice chosen);
    ~TrayPopup();
    TrayPopup(const TrayPopup&) = delete;
    TrayPopup& operator=(const TrayPopup&) = delete;

    void open(int x, int y, unsigned button, std::uint32_t time);

  private:
    struct Item {
        TrayPopup* popup;
        const TrayMenuItem* item;
    };
    struct Where {
        int x, y;
    };
    MenuChoice chosen_;
    GObjectPtr<GtkWidget> menu_;
    std::vector<std::unique_ptr<Item>> items_;
    Where where_{};
};

// The menu exported over com.canonical.dbusmenu, for hosts that draw it themselves.
// dbusmenu ids: 0 is the root, item i of the menu has id i + 1.
class DbusMenu {
  public:
    static std::expected<std::unique_ptr<DbusMenu>, std::string>
    create(const std::vector<TrayMenuItem>& items, MenuChoice chosen);
    ~DbusMenu();
    DbusMenu(const DbusMenu&) = delete;
    DbusMenu& operator=(const DbusMenu&) = delete;

    // Exports the menu at `path`; false with `error` set when the bus refuses.
    bool export_at(GDBusConnection* bus, const char* path, GError** error);

  private:
    DbusMenu(const std::vector<TrayMenuItem>& items, MenuChoice chosen, NodeInfoPtr node_info)
        : items_(items), chosen_(std::move(chosen)), node_info_(std::move(node_info)) {}

    const TrayMenuItem* item_for(gint32 id) const;
    bool known(gint32 id) const { return id == 0 || item_for(id) != nullptr; }
    GVariant* item_properties(gint32 id, const gchar* const* names) const;
    GVariant* layout_node(gint32 id, gint32 depth, const gchar* const* names) const;

    template <class T>
    friend guint export_object(GDBusConnection*, const char*, GDBusInterfaceInfo*, T*, GError**);
    void method(const gchar* name, GVariant* params, GDBusMethodInvocation* inv);
    GVariant* property(const gchar* name, GError** error) const;
    // One handler per dbusmenu method.
    void get_layout(GVariant* params, GDBusMethodInvocation* inv);
    void get_group_properties(GVariant* params, GDBusMethodInvocation* inv);
    void get_property(GVariant* params, GDBusMethodInvocation* inv);
    void event(GVariant* params, GDBusMethodInvocation* inv);
    void event_group(GVariant* params, GDBusMethodInvocation* inv);
    void about_to_show(GVariant* params, GDBusMethodInvocation* inv);
    void about_to_show_group(GVariant* params, GDBusMethodInvocation* inv);

    const std::vector<TrayMenuItem>& items_;
    MenuChoice chosen_;
    NodeInfoPtr node_info_;
    GDBusConnection* bus_ = nullptr;
    guint registration_ = 0;
};

// The icon in an XEmbed system tray (a GtkStatusIcon), made the first time it is shown.
class XembedTray {
  public:
    XembedTray(const TrayIconOptions& options, TrayPopup& popup)
        : options_(options), popup_(popup) {}
    ~XembedTray();
    XembedTray(const XembedTray&) = delete;
    XembedTray& operator=(const XembedTray&) = delete;

    void show();
    void hide();
    // Shown, and docked in a tray (or a tray is there to dock it).
    bool is_hosted() const;

  private:
    const TrayIconOptions& options_;
    TrayPopup& popup_;
    GObjectPtr<GtkStatusIcon> icon_;
};

} // namespace murvik::tray
