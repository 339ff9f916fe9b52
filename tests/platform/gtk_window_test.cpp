// Windows of the real GTK backend on the test display.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "gtk_test_app.hpp"
#include "platform/app.hpp"
#include "support/temp_dir.hpp"

namespace tk::platform {

namespace {

// Finds a window by exact title among all toplevels of the process, or gives null when none
// matches. The returned pointer is borrowed: g_list_free releases only the list, not the windows
// in it. Titles should be unique within a test, since the last match wins.
GtkWindow* toplevel_titled(const std::string& title) {
    GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* item = all; item; item = item->next)
        if (const char* t = gtk_window_get_title(GTK_WINDOW(item->data)); t && title == t) found = GTK_WINDOW(item->data);
    g_list_free(all);
    return found;
}

// Reads the colour the style machinery finally settles on for the window's current state, not the
// option that was passed in. GTK hands back an allocated GdkRGBA, so it is copied and then freed
// here. Channels run from 0 to 1, which makes 255 in a Color read as 1.0.
GdkRGBA background_of(GtkWindow* window) {
    GdkRGBA* colour = nullptr;
    GtkStyleContext* context = gtk_widget_get_style_context(GTK_WIDGET(window));
    gtk_style_context_get(context, gtk_style_context_get_state(context), "background-color", &colour, nullptr);
    GdkRGBA copy = *colour;
    gdk_rgba_free(colour);
    return copy;
}

}  // namespace

// The background of the common look is the window's own: a window built with another one, or without one,
// keeps its own.
TEST(GtkWindow, ABackgroundColourStaysWithItsWindow) {
    test::TempDir dir;
    auto made = make_gtk_app(dir.path(), "window-test");
    ASSERT_TRUE(made) << made.error();
    auto app = *made;
    const struct {
        const char* title;
        std::optional<Color> background;
    } windows[] = {
        {"plain", std::nullopt},
        {"red", Color{255, 0, 0, 255}},
        {"blue", Color{0, 0, 255, 255}},
    };
    // All three windows exist before any colour is read. A style applied too widely by the red or
    // blue window would therefore show on the plain one, although that was built first.
    for (const auto& w : windows) {
        WindowOptions options;
        options.label = options.title = w.title;
        options.url = "about:blank";
        options.background = w.background;
        options.transparent_title_bar = true;
        ASSERT_TRUE(app->build_window(options));
    }
    auto plain = background_of(toplevel_titled("plain"));
    // The plain window's colour comes from the theme and can't be predicted, so the test only
    // rules out the exact blue and red of its neighbours.
    EXPECT_FALSE(plain.red == 0 && plain.green == 0 && plain.blue == 1) << "the plain window took another's colour";
    EXPECT_FALSE(plain.red == 1 && plain.green == 0 && plain.blue == 0) << "the plain window took another's colour";
    auto red = background_of(toplevel_titled("red"));
    EXPECT_EQ((std::array{red.red, red.green, red.blue}), (std::array{1.0, 0.0, 0.0}));
    auto blue = background_of(toplevel_titled("blue"));
    EXPECT_EQ((std::array{blue.red, blue.green, blue.blue}), (std::array{0.0, 0.0, 1.0}));
}

TEST(GtkWindow, EveryWindowShowsTheProgramsIcon) {
    test::TempDir dir;
    auto made = make_gtk_app(dir.path(), "icon-test");
    ASSERT_TRUE(made) << made.error();
    auto app = *made;
    auto expected = app->context().default_icon;
    // Four bytes per pixel with no padding between rows; the byte comparison below indexes the
    // icon on that basis.
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(context::kIconSize * context::kIconSize * 4));
    for (const char* title : {"main", "page"}) {
        WindowOptions options;
        options.label = options.title = title;
        options.url = "about:blank";
        ASSERT_TRUE(app->build_window(options));
        GdkPixbuf* icon = gtk_window_get_icon(toplevel_titled(title));
        ASSERT_NE(icon, nullptr) << title;
        ASSERT_EQ(gdk_pixbuf_get_width(icon), context::kIconSize);
        ASSERT_EQ(gdk_pixbuf_get_height(icon), context::kIconSize);
        ASSERT_TRUE(gdk_pixbuf_get_has_alpha(icon));
        const guint8* pixels = gdk_pixbuf_read_pixels(icon);
        // A pixbuf may pad its rows, so its offset uses the stride while the expected bytes are
        // tightly packed. With an icon 32 pixels wide, row 2 would start at byte 2 * 32 * 4 = 256
        // in the expected data but at 2 * stride in the pixbuf.
        int stride = gdk_pixbuf_get_rowstride(icon);
        // Mismatches are counted rather than asserted one by one, so a wrong icon gives a single
        // failure per window instead of thousands.
        std::size_t differing = 0;
        for (int y = 0; y < context::kIconSize; ++y)
            for (int x = 0; x < context::kIconSize * 4; ++x)
                if (pixels[y * stride + x] != expected[static_cast<std::size_t>((y * context::kIconSize * 4) + x)])
                    ++differing;
        EXPECT_EQ(differing, 0u) << title;
    }
}

// The web view's internal key-binding text view goes with its window: a register opens and closes a window
// for every printed ticket, and what each closed window leaves behind adds up over a day.
TEST(GtkWindow, AClosedWindowFreesItsViewsInternalWidgets) {
    test::TempDir dir;
    auto made = make_gtk_app(dir.path(), "closing-test");
    ASSERT_TRUE(made) << made.error();
    auto app = *made;
    WindowOptions options;
    options.label = options.title = "closing";
    options.url = "about:blank";
    ASSERT_TRUE(app->build_window(options));
    GtkWindow* window = toplevel_titled("closing");
    ASSERT_NE(window, nullptr);
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(window));
    ASSERT_NE(view, nullptr);
    GList* internal = nullptr;
    // forall also visits children a container marks as internal, which gtk_container_foreach would
    // skip, and those are the ones watched here.
    gtk_container_forall(GTK_CONTAINER(view), +[](GtkWidget* child, gpointer list) {
        *static_cast<GList**>(list) = g_list_prepend(*static_cast<GList**>(list), child);
    }, &internal);
    ASSERT_NE(internal, nullptr) << "the view has no internal widget to watch";
    std::vector<gpointer> watched;
    watched.reserve(g_list_length(internal));
    for (GList* item = internal; item; item = item->next) watched.push_back(item->data);
    g_list_free(internal);
    // GObject stores the address of each vector element and writes null there when the widget goes
    // away. The vector must not grow or move after this, which is why it is completely filled
    // first.
    for (auto& widget : watched) g_object_add_weak_pointer(G_OBJECT(widget), &widget);

    gtk_widget_destroy(GTK_WIDGET(window));
    for (auto& widget : watched) {
        EXPECT_EQ(widget, nullptr) << "an internal widget of the closed view is still alive: "
                                   << G_OBJECT_TYPE_NAME(widget);
        // A surviving widget would still hold the address of this element and write to it after
        // the vector is gone, so the weak pointer is withdrawn.
        if (widget) g_object_remove_weak_pointer(G_OBJECT(widget), &widget);
    }
}

}  // namespace tk::platform
