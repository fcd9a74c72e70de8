/*
 * Draws the program icon with cairo at any pixel size and returns it in two byte layouts.
 * program_icon_argb32 draws onto a cairo ARGB32 image surface scaled from a 32-unit design grid,
 * then unpremultiplies each pixel into straight-alpha bytes A, R, G, B. program_icon_pixbuf takes
 * those bytes and reorders them into an RGBA GdkPixbuf.
 */
#include "platform/linux/program_icon.hpp"

#include <algorithm>
#include <cstddef>
#include <numbers>

#include <cairo.h>

#include "util/unique_handle.hpp"

namespace murvik {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kGrid = 32; // the design's units; one unit is a pixel of the 32 px icon

using Surface = UniqueHandle<cairo_surface_t, cairo_surface_destroy>;
using Context = UniqueHandle<cairo_t, cairo_destroy>;

// Coordinates stay in 32 design units at every size: at size 64 the scale is 2, so the corner
// radius 7 becomes 14 pixels.
void draw(cairo_t* cr, int size) {
    cairo_scale(cr, size / kGrid, size / kGrid);

    // the face: the whole square, corners rounded
    const double r = 7;
    cairo_new_sub_path(cr);
    // Four quarter arcs go clockwise from the top right corner, and the path's straight edges join
    // them into the rounded square.
    cairo_arc(cr, kGrid - r, r, r, -kPi / 2, 0);
    cairo_arc(cr, kGrid - r, kGrid - r, r, 0, kPi / 2);
    cairo_arc(cr, r, kGrid - r, r, kPi / 2, kPi);
    cairo_arc(cr, r, r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);

    cairo_set_source_rgb(cr, 0x11 / 255.0, 0x13 / 255.0, 0x17 / 255.0);
    // capsule
    cairo_new_sub_path(cr);
    // The two half circles of radius 3.5 are joined by the close: the upper one runs from angle pi
    // over the top and the lower one under the bottom, giving a capsule 7 units wide from y 6 to y
    // 19.
    cairo_arc(cr, 16, 9.5, 3.5, kPi, 0);
    cairo_arc(cr, 16, 15.5, 3.5, 0, kPi);
    cairo_close_path(cr);
    cairo_fill(cr);
    // U-shaped holder, stem and base; never thinner than a pixel
    cairo_set_line_width(cr, std::max(2.0, kGrid / size));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 9.5, 12.5);
    cairo_line_to(cr, 9.5, 15.5);
    // Sweeps from the left through the bottom to the right, so the U bottoms out at y 22, where
    // the stem starts.
    cairo_arc_negative(cr, 16, 15.5, 6.5, kPi, 0);
    cairo_line_to(cr, 22.5, 12.5);
    cairo_move_to(cr, 16, 22);
    cairo_line_to(cr, 16, 25.5);
    cairo_move_to(cr, 11.5, 25.5);
    cairo_line_to(cr, 20.5, 25.5);
    cairo_stroke(cr);
}

} // namespace

std::vector<std::uint8_t> program_icon_argb32(int size) {
    if (size <= 0) return {};
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * size * 4, 0);
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
    // The temporary context is destroyed at the end of this statement, after drawing and before
    // the flush.
    draw(Context(cairo_create(surface.get())).get(), size);

    cairo_surface_flush(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < size; ++y) {
        // Rows are stride bytes apart, and stride may exceed size * 4.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (int x = 0; x < size; ++x) {
            const std::uint32_t p = row[x]; // premultiplied, native endian
            const unsigned a = p >> 24;
            auto channel = [&](int shift) -> std::uint8_t {
                if (a == 0) return 0;
                const unsigned c = (p >> shift) & 0xff;
                // Undoes the premultiplication with rounding and clamps the result: c 64 at a 128
                // gives (16320 + 64) / 128 = 128.
                return static_cast<std::uint8_t>(std::min(255u, (c * 255 + a / 2) / a));
            };
            std::uint8_t* q = &out[(static_cast<std::size_t>(y) * size + x) * 4];
            q[0] = static_cast<std::uint8_t>(a);
            q[1] = channel(16);
            q[2] = channel(8);
            q[3] = channel(0);
        }
    }
    return out;
}

GdkPixbuf* program_icon_pixbuf(int size) {
    const auto argb = program_icon_argb32(size);
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
    if (pixbuf == nullptr) return nullptr;
    guchar* out = gdk_pixbuf_get_pixels(pixbuf);
    // Pixbuf rows are rowstride bytes apart and its bytes go R, G, B, A, so alpha moves from first
    // to last.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const std::uint8_t* p = &argb[(static_cast<std::size_t>(y) * size + x) * 4];
            guchar* q = out + y * stride + x * 4;
            q[0] = p[1];
            q[1] = p[2];
            q[2] = p[3];
            q[3] = p[0];
        }
    }
    return pixbuf;
}

} // namespace murvik
