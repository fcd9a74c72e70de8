/*
 * Serves a fixed, flat tray menu over D-Bus using the dbusmenu interface. create parses the
 * introspection XML, export_at registers the object on a bus, and incoming calls reach method,
 * which dispatches them by name to one handler each; property answers the interface's read-only
 * properties. Id 0 is the root and ids 1 to n are the items in their order, each with the same
 * fixed properties. Clicks reported through Event or EventGroup call the chosen_ callback with the
 * item and timestamp, only after the reply has been sent.
 */
#include "platform/linux/tray_parts.hpp"

#include <string_view>
#include <utility>

namespace murvik::tray {

namespace {

constexpr const char* kInterface = "com.canonical.dbusmenu";

// The interface description that create parses and export_at looks up by kInterface when
// registering.
constexpr const char* kIntrospection = R"XML(
<node>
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

// A label in dbusmenu form: underscores start mnemonics there, so literal ones are doubled.
std::string menu_label(const std::string& text) {
    // Example: "Save_as" becomes "Save__as", which the menu shows as "Save_as" with no mnemonic.
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '_') out += '_';
    }
    return out;
}

void reply_unknown_id(GDBusMethodInvocation* inv, gint32 id) {
    g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "Unknown menu item id %d", id);
}

// A null or empty list of names means the caller asked for every property.
bool wanted(const gchar* const* names, const char* name) {
    if (names == nullptr || names[0] == nullptr) return true;
    for (auto n = names; *n != nullptr; ++n) {
        if (g_strcmp0(*n, name) == 0) return true;
    }
    return false;
}

} // namespace

// Parses the introspection data for each menu; a parse failure comes back as the error text rather
// than a menu.
std::expected<std::unique_ptr<DbusMenu>, std::string>
DbusMenu::create(const std::vector<TrayMenuItem>& items, MenuChoice chosen) {
    auto node_info = parse_interfaces(kIntrospection);
    if (!node_info) return std::unexpected(node_info.error());
    return std::unique_ptr<DbusMenu>(new DbusMenu(items, std::move(chosen), std::move(*node_info)));
}

DbusMenu::~DbusMenu() {
    // Zero means the object was never exported, so there is nothing to unregister.
    if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
}

bool DbusMenu::export_at(GDBusConnection* bus, const char* path, GError** error) {
    // Kept so the destructor can unregister on the same connection.
    bus_ = bus;
    registration_ = export_object(
        bus, path, g_dbus_node_info_lookup_interface(node_info_.get(), kInterface), this, error);
    return registration_ != 0;
}

const TrayMenuItem* DbusMenu::item_for(gint32 id) const {
    // Example: with three items, ids 1 to 3 give items_[0] to items_[2]; 0, negative ids and 4
    // give null.
    if (id < 1 || static_cast<std::size_t>(id) > items_.size()) return nullptr;
    return &items_[static_cast<std::size_t>(id - 1)];
}

// Returns a floating a{sv} that the caller's g_variant_new or ref_sink takes over. The root only
// has children-display, items have type, label, enabled and visible, and an unknown id gets an
// empty dictionary.
GVariant* DbusMenu::item_properties(gint32 id, const gchar* const* names) const {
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

GVariant* DbusMenu::layout_node(gint32 id, gint32 depth, const gchar* const* names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // Only the root has children. A depth of -1 means unlimited and 0 means no children, so
    // GetLayout(0, 0) returns the root alone and GetLayout(0, 1) the root with its items.
    if (id == 0 && depth != 0) {
        for (std::size_t i = 0; i < items_.size(); ++i) {
            g_variant_builder_add(
                &children, "v",
                layout_node(static_cast<gint32>(i + 1), depth < 0 ? -1 : depth - 1, names));
        }
    }
    // The @ format takes over the floating dictionary, and &children ends that builder into the
    // tuple.
    return g_variant_new("(i@a{sv}av)", id, item_properties(id, names), &children);
}

// Looks the method name up in a fixed table; a name not in it gets an unknown-method error.
void DbusMenu::method(const gchar* name, GVariant* params, GDBusMethodInvocation* inv) {
    using Handler = void (DbusMenu::*)(GVariant*, GDBusMethodInvocation*);
    static constexpr std::pair<std::string_view, Handler> kHandlers[] = {
        {"GetLayout", &DbusMenu::get_layout},
        {"GetGroupProperties", &DbusMenu::get_group_properties},
        {"GetProperty", &DbusMenu::get_property},
        {"Event", &DbusMenu::event},
        {"EventGroup", &DbusMenu::event_group},
        {"AboutToShow", &DbusMenu::about_to_show},
        {"AboutToShowGroup", &DbusMenu::about_to_show_group},
    };
    for (const auto& [method, handler] : kHandlers) {
        if (method == name) return (this->*handler)(params, inv);
    }
    g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "Unknown method %s", name);
}

void DbusMenu::get_layout(GVariant* params, GDBusMethodInvocation* inv) {
    gint32 parent = 0;
    gint32 depth = 0;
    g_autofree const gchar** names = nullptr;
    g_variant_get(params, "(ii^a&s)", &parent, &depth, &names);
    if (!known(parent)) return reply_unknown_id(inv, parent);
    // The revision is always 1, as the items never change after creation.
    reply_now(inv, g_variant_new("(u@(ia{sv}av))", 1u, layout_node(parent, depth, names)));
}

void DbusMenu::get_group_properties(GVariant* params, GDBusMethodInvocation* inv) {
    g_autoptr(GVariantIter) ids = nullptr;
    g_autofree const gchar** names = nullptr;
    g_variant_get(params, "(ai^a&s)", &ids, &names);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id = 0;
    // Ids that known rejects are left out of the reply instead of failing the call.
    while (g_variant_iter_next(ids, "i", &id)) {
        if (known(id)) g_variant_builder_add(&out, "(i@a{sv})", id, item_properties(id, names));
    }
    reply_now(inv, g_variant_new("(a(ia{sv}))", &out));
}

void DbusMenu::get_property(GVariant* params, GDBusMethodInvocation* inv) {
    gint32 id = 0;
    const gchar* prop = nullptr;
    g_variant_get(params, "(i&s)", &id, &prop);
    if (!known(id)) return reply_unknown_id(inv, id);
    // Asks item_properties for just the one name, so the dictionary holds at most that entry.
    const gchar* only[] = {prop, nullptr};
    // ref_sink takes over the floating dictionary so VariantPtr can own and release it.
    VariantPtr props(g_variant_ref_sink(item_properties(id, only)));
    VariantPtr value(g_variant_lookup_value(props.get(), prop, nullptr));
    // A name the item lacks, such as "icon-name", gives an invalid-args error.
    if (!value) {
        g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "Unknown property %s", prop);
        return;
    }
    reply_now(inv, g_variant_new("(v)", value.get()));
}

void DbusMenu::event(GVariant* params, GDBusMethodInvocation* inv) {
    gint32 id = 0;
    const gchar* event = nullptr;
    g_autoptr(GVariant) data = nullptr;
    guint32 time = 0;
    g_variant_get(params, "(i&svu)", &id, &event, &data, &time);
    if (!known(id)) return reply_unknown_id(inv, id);
    const bool clicked = g_strcmp0(event, "clicked") == 0;
    // The reply goes out before chosen_ runs, so the caller is answered whatever the choice then
    // does.
    reply_now(inv, nullptr);
    if (clicked) {
        if (const TrayMenuItem* item = item_for(id)) chosen_(*item, time);
    }
}

void DbusMenu::event_group(GVariant* params, GDBusMethodInvocation* inv) {
    g_autoptr(GVariantIter) events = nullptr;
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
    GVariant* data = nullptr; // the loop frees each one as it takes the next
    guint32 time = 0;
    // Unknown ids are collected as errors; clicks are only recorded here and run after the reply,
    // in the order received.
    while (g_variant_iter_loop(events, "(i&svu)", &id, &event, &data, &time)) {
        if (!known(id)) {
            g_variant_builder_add(&errors, "i", id);
        } else if (g_strcmp0(event, "clicked") == 0 && item_for(id) != nullptr) {
            clicked.push_back({item_for(id), time});
        }
    }
    reply_now(inv, g_variant_new("(ai)", &errors));
    for (const Clicked& c : clicked)
        chosen_(*c.item, c.time);
}

void DbusMenu::about_to_show(GVariant* params, GDBusMethodInvocation* inv) {
    gint32 id = 0;
    g_variant_get(params, "(i)", &id);
    if (!known(id)) return reply_unknown_id(inv, id);
    // FALSE: the menu never needs an update before it is shown, since it does not change.
    reply_now(inv, g_variant_new("(b)", FALSE));
}

void DbusMenu::about_to_show_group(GVariant* params, GDBusMethodInvocation* inv) {
    g_autoptr(GVariantIter) ids = nullptr;
    g_variant_get(params, "(ai)", &ids);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    while (g_variant_iter_next(ids, "i", &id)) {
        if (!known(id)) g_variant_builder_add(&errors, "i", id);
    }
    // updatesNeeded is always empty; only ids that known rejects come back as errors.
    reply_now(inv, g_variant_new("(@aiai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                 &errors));
}

// Answers the four declared properties with fixed values; any other name sets an unknown-property
// error and returns null.
GVariant* DbusMenu::property(const gchar* name, GError** error) const {
    const std::string prop = name;
    if (prop == "Version") return g_variant_new_uint32(3);
    if (prop == "TextDirection") return g_variant_new_string("ltr");
    if (prop == "Status") return g_variant_new_string("normal");
    if (prop == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "Unknown property %s", name);
    return nullptr;
}

} // namespace murvik::tray
