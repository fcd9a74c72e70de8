/*
 * Holds the fixed table of facility operations that the program's windows may call, and hands it
 * out as a read-only span. Each entry is a Grant of two string views that point at string
 * literals, so the table needs no allocation and stays valid for the whole run. Callers check a
 * facility and operation pair against it, and the comment above the table says any pair missing
 * from it is refused. Granting a new operation therefore means adding one pair to the list; no
 * other code has to change.
 */
#include <array>

#include "config/app_config.hpp"

namespace murvik {
namespace {

// Everything a page of ours may ask of the host's facilities. Anything not listed is refused:
// window setters (apart from toggling maximized), autostart, shell, clearing the clipboard,
// registering several shortcuts at once, and changing web views.
constexpr auto kGrants = std::to_array<Grant>({
    // application core
    {"app", "version"},
    {"app", "name"},
    {"app", "identifier"},
    {"app", "bundle_type"},
    {"app", "host_version"},
    {"app", "register_listener"},
    {"app", "remove_listener"},
    // events
    {"event", "emit"},
    {"event", "emit_to"},
    {"event", "listen"},
    {"event", "unlisten"},
    // images
    {"image", "new"},
    {"image", "from_bytes"},
    {"image", "from_path"},
    {"image", "rgba"},
    {"image", "size"},
    // menus
    {"menu", "new"},
    {"menu", "append"},
    {"menu", "prepend"},
    {"menu", "insert"},
    {"menu", "remove"},
    {"menu", "remove_at"},
    {"menu", "items"},
    {"menu", "get"},
    {"menu", "popup"},
    {"menu", "create_default"},
    {"menu", "set_as_app_menu"},
    {"menu", "set_as_window_menu"},
    {"menu", "text"},
    {"menu", "set_text"},
    {"menu", "is_enabled"},
    {"menu", "set_enabled"},
    {"menu", "set_accelerator"},
    {"menu", "is_checked"},
    {"menu", "set_checked"},
    {"menu", "set_icon"},
    // paths
    {"path", "resolve_directory"},
    {"path", "resolve"},
    {"path", "normalize"},
    {"path", "join"},
    {"path", "dirname"},
    {"path", "extname"},
    {"path", "basename"},
    {"path", "is_absolute"},
    // resources
    {"resources", "close"},
    // tray
    {"tray", "new"},
    {"tray", "get_by_id"},
    {"tray", "remove_by_id"},
    {"tray", "set_icon"},
    {"tray", "set_menu"},
    {"tray", "set_tooltip"},
    {"tray", "set_title"},
    {"tray", "set_visible"},
    {"tray", "set_icon_as_template"},
    {"tray", "set_show_menu_on_left_click"},
    // web views: read-only
    {"webview", "get_all_webviews"},
    {"webview", "webview_position"},
    {"webview", "webview_size"},
    // windows: every read-only query, and toggling maximized
    {"window", "get_all_windows"},
    {"window", "scale_factor"},
    {"window", "inner_position"},
    {"window", "outer_position"},
    {"window", "inner_size"},
    {"window", "outer_size"},
    {"window", "is_fullscreen"},
    {"window", "is_minimized"},
    {"window", "is_maximized"},
    {"window", "is_focused"},
    {"window", "is_decorated"},
    {"window", "is_resizable"},
    {"window", "is_maximizable"},
    {"window", "is_minimizable"},
    {"window", "is_closable"},
    {"window", "is_visible"},
    {"window", "is_enabled"},
    {"window", "is_always_on_top"},
    {"window", "title"},
    {"window", "current_monitor"},
    {"window", "primary_monitor"},
    {"window", "monitor_from_point"},
    {"window", "available_monitors"},
    {"window", "cursor_position"},
    {"window", "theme"},
    {"window", "toggle_maximize"},
    // clipboard: text only
    {"clipboard", "read_text"},
    {"clipboard", "write_text"},
    // global shortcut: one shortcut at a time
    {"global-shortcut", "is_registered"},
    {"global-shortcut", "register"},
    {"global-shortcut", "unregister"},
    {"global-shortcut", "unregister_all"},
    // notification
    {"notification", "is_permission_granted"},
    {"notification", "request_permission"},
    {"notification", "permission_state"},
    {"notification", "notify"},
    {"notification", "register_action_types"},
    {"notification", "register_listener"},
    {"notification", "get_pending"},
    {"notification", "get_active"},
    {"notification", "remove_active"},
    {"notification", "cancel"},
    {"notification", "cancel_all"},
    {"notification", "create_channel"},
    {"notification", "delete_channel"},
    {"notification", "list_channels"},
});

} // namespace

// Returns the whole table in the order it is written. The array has static storage in an unnamed
// namespace, so the span never outlives the data it points at, and any caller may keep it.
std::span<const Grant> granted_operations() {
    // The std::array converts implicitly to std::span<const Grant>. The span's length is the
    // number of entries in the list above, so a pair added there appears here with no other edit.
    return kGrants;
}

} // namespace murvik
