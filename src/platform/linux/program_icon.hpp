#pragma once

// The program's icon, drawn in code at whatever size a window or a tray asks for.

#include <cstdint>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace murvik {

// The icon (a white rounded square with a dark microphone) at size x size pixels: ARGB32
// with straight alpha, each pixel in network byte order, rows top down.
std::vector<std::uint8_t> program_icon_argb32(int size);

// The same pixels as an RGBA pixbuf (a new reference).
GdkPixbuf* program_icon_pixbuf(int size);

} // namespace murvik
