// The program's default window icon, drawn at start-up: a white square with curved corners
// holding a dark grey microphone (capsule, U-shaped holder, short stem, flat base).
#include <cmath>

#include "platform/linux/host/gtk_host.hpp"

namespace murvik {

GdkPixbuf* default_window_icon() {
    constexpr int size = 32;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);

    const double r = 7;
    cairo_new_sub_path(cr);
    cairo_arc(cr, size - r, r, r, -M_PI / 2, 0);
    cairo_arc(cr, size - r, size - r, r, 0, M_PI / 2);
    cairo_arc(cr, r, size - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);

    cairo_set_source_rgb(cr, 0x11 / 255.0, 0x13 / 255.0, 0x17 / 255.0);
    // capsule
    cairo_new_sub_path(cr);
    cairo_arc(cr, 16, 9.5, 3.5, M_PI, 0);
    cairo_arc(cr, 16, 15.5, 3.5, 0, M_PI);
    cairo_close_path(cr);
    cairo_fill(cr);
    // holder, stem and base
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 9.5, 12.5);
    cairo_line_to(cr, 9.5, 15.5);
    cairo_arc_negative(cr, 16, 15.5, 6.5, M_PI, 0);
    cairo_line_to(cr, 22.5, 12.5);
    cairo_move_to(cr, 16, 22);
    cairo_line_to(cr, 16, 25.5);
    cairo_move_to(cr, 11.5, 25.5);
    cairo_line_to(cr, 20.5, 25.5);
    cairo_stroke(cr);

    cairo_destroy(cr);
    GdkPixbuf* icon = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
    cairo_surface_destroy(surface);
    return icon;
}

} // namespace murvik
