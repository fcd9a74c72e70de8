#include <string>

#include <gdk/gdkx.h>

#include "platform/linux/program_icon.hpp"
#include "platform/linux/tray_parts.hpp"

namespace murvik::tray {

namespace {

TrayButton button_of(const GdkEventButton* e) {
    return e->button == 1   ? TrayButton::left
           : e->button == 3 ? TrayButton::right
                            : TrayButton::middle;
}

bool xembed_tray_present() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
}

} // namespace

// GtkStatusIcon is the XEmbed tray; it is deprecated in GTK 3 but is the only way there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

XembedTray::~XembedTray() {
    if (icon_) gtk_status_icon_set_visible(icon_.get(), FALSE);
}

bool XembedTray::is_hosted() const {
    if (icon_ && gtk_status_icon_get_visible(icon_.get())) {
        return gtk_status_icon_is_embedded(icon_.get()) || xembed_tray_present();
    }
    return false;
}

void XembedTray::hide() {
    if (icon_) gtk_status_icon_set_visible(icon_.get(), FALSE);
}

void XembedTray::show() {
    if (!icon_) {
        // Not named (its window's class stays the program's): the icon's window is realized
        // as the icon is made, and naming it then, or hiding it at once, unrealizes that
        // window while its first resize is still under way, after which GDK counts one thaw
        // of updates too many (a Gdk-CRITICAL at every start with an XEmbed tray).
        GObjectPtr<GdkPixbuf> pixbuf(program_icon_pixbuf(64));
        icon_.reset(gtk_status_icon_new_from_pixbuf(pixbuf.get()));
        gtk_status_icon_set_title(icon_.get(), options_.tooltip.c_str());
        gtk_status_icon_set_tooltip_text(icon_.get(), options_.tooltip.c_str());
        g_signal_connect(
            icon_.get(), "button-press-event",
            G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* e, gpointer self) -> gboolean {
                auto* tray = static_cast<XembedTray*>(self);
                const TrayButton b = button_of(e);
                const auto kind = e->type == GDK_2BUTTON_PRESS ? TrayIconEvent::Kind::double_click
                                                               : TrayIconEvent::Kind::click;
                report(tray->options_, {kind, b, TrayButtonState::pressed, e->time});
                const bool opens_menu =
                    e->type == GDK_BUTTON_PRESS &&
                    (b == TrayButton::right ||
                     (b == TrayButton::left && tray->options_.menu_on_left_click));
                if (opens_menu) {
                    tray->popup_.open(static_cast<int>(e->x_root), static_cast<int>(e->y_root),
                                      e->button, e->time);
                }
                return TRUE;
            }),
            this);
        g_signal_connect(
            icon_.get(), "button-release-event",
            G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* e, gpointer self) -> gboolean {
                auto* tray = static_cast<XembedTray*>(self);
                report(tray->options_, {TrayIconEvent::Kind::click, button_of(e),
                                        TrayButtonState::released, e->time});
                return TRUE;
            }),
            this);
    }
    gtk_status_icon_set_visible(icon_.get(), TRUE);
}

#pragma GCC diagnostic pop

} // namespace murvik::tray
