// Writes the program's icon as PNG files for the desktop's icon theme, from the same drawing
// that the window and the tray use. Usage: murvik-icon-png SIZE FILE [SIZE FILE ...]

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/program_icon.hpp"

int main(int argc, char** argv) {
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: %s SIZE FILE [SIZE FILE ...]\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; i += 2) {
        char* end = nullptr;
        const long size = std::strtol(argv[i], &end, 10);
        if (end == argv[i] || *end != '\0' || size < 1 || size > 1024) {
            std::fprintf(stderr, "%s: not an icon size: %s\n", argv[0], argv[i]);
            return 2;
        }
        GdkPixbuf* pixbuf = murvik::program_icon_pixbuf(static_cast<int>(size));
        GError* error = nullptr;
        const bool saved =
            pixbuf != nullptr && gdk_pixbuf_save(pixbuf, argv[i + 1], "png", &error, nullptr);
        if (pixbuf != nullptr) g_object_unref(pixbuf);
        if (!saved) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], argv[i + 1],
                         error ? error->message : "no memory for the icon");
            if (error) g_error_free(error);
            return 1;
        }
    }
    return 0;
}
