#include "platform/linux/tray_parts.hpp"

namespace murvik::tray {

TrayPopup::TrayPopup(const std::vector<TrayMenuItem>& items, MenuChoice chosen)
    : chosen_(std::move(chosen)) {
    // Our own reference: the menu's popup window holds the other one.
    menu_.reset(g_object_ref_sink(gtk_menu_new()));
    for (const TrayMenuItem& entry : items) {
        GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
        items_.push_back(std::make_unique<Item>(Item{this, &entry}));
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                             auto* i = static_cast<Item*>(data);
                             i->popup->chosen_(*i->item, gtk_get_current_event_time());
                         }),
                         items_.back().get());
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), item);
        gtk_widget_show(item);
    }
}

TrayPopup::~TrayPopup() {
    // Takes the menu out of its popup window; the owner then drops the last reference.
    if (menu_) gtk_widget_destroy(menu_.get());
}

// gtk_menu_popup with a position function is the one way to open a menu at a point on the
// screen that no window of ours holds; GTK 3 deprecates it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

void TrayPopup::open(int x, int y, unsigned button, std::uint32_t time) {
    if (!menu_) return;
    where_ = {x, y};
    gtk_menu_popup(
        GTK_MENU(menu_.get()), nullptr, nullptr,
        [](GtkMenu*, gint* px, gint* py, gboolean* push_in, gpointer data) {
            auto* w = static_cast<Where*>(data);
            *px = w->x;
            *py = w->y;
            *push_in = TRUE;
        },
        &where_, button, time);
}

#pragma GCC diagnostic pop

} // namespace murvik::tray
