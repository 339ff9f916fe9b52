// Build-time writer of the program's icon as a PNG file, for the desktop's icon theme:
//   tk_icon_png OUT.png
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>

#include "context/context.hpp"

// Wraps the static icon pixels in a pixbuf and saves them as PNG to the path in argv[1]. Exits
// with 2 on a wrong argument count, 1 when the save fails.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tk_icon_png OUT.png\n");
        return 2;
    }
    auto rgba = tk::context::default_window_icon();
    constexpr int side = tk::context::kIconSize;
    // The pixbuf borrows the static pixels, so no destroy callback is given; a row is 32 * 4 = 128
    // bytes.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(const_cast<guchar*>(rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 side, side, side * 4, nullptr, nullptr);
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(pixbuf, argv[1], "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::fprintf(stderr, "tk_icon_png: %s\n", error != nullptr ? error->message : "cannot write the icon");
        if (error != nullptr) g_error_free(error);
        return 1;
    }
    return 0;
}
