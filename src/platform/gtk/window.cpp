// A program window: a GtkWindow holding one WebKitWebView. Its state (URL, visibility, geometry) is kept in
// a snapshot updated from GTK's signals, so other threads read it without a trip to the main thread;
// every change to the window runs on the main thread.
#include <gtk/gtk.h>
#include <malloc.h>

#include <algorithm>
#include <mutex>

#include "platform/app.hpp"
#include "platform/gtk/backend.hpp"
#include "platform/gtk/internal.hpp"
#include "platform/trace.hpp"

namespace tk::platform::gtk {

namespace {

// The program's icon (kIconSize square, RGBA) as a pixbuf of its own copy; nullptr when the buffer is not
// of that size.
GdkPixbuf* icon_pixbuf(std::span<const std::uint8_t> rgba) {
    constexpr int side = context::kIconSize;
    if (rgba.size() != static_cast<std::size_t>(side * side * 4)) return nullptr;
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

// The height of a title bar as apply_look builds it, measured once per kind (with or without a title) and
// kept. Measuring a header bar before its window is realized leaves about 1.3 KB of GTK's style and font
// data behind that the closed window does not take along; measured once, that stays once.
int title_bar_height(GtkWidget* bar, bool title_hidden) {
    static int measured[2] = {-1, -1};  // main thread only, like all GTK work
    int& height = measured[title_hidden ? 1 : 0];
    if (height < 0) gtk_widget_get_preferred_height(bar, nullptr, &height);
    return height;
}

// WebKitGTK's GTK 3 view keeps an internal text view of its own, parented to it, to translate key bindings,
// and forgets it as its disposal begins, before anything unparents it: about 18 KB left behind by every
// closed window, one a printed ticket. Removed before the view is destroyed, it is freed; the view forgets
// it then.
void free_key_binding_view(WebKitWebView* view) {
    GList* internal = nullptr;
    gtk_container_forall(GTK_CONTAINER(view), +[](GtkWidget* child, gpointer list) {
        if (GTK_IS_TEXT_VIEW(child)) *static_cast<GList**>(list) = g_list_prepend(*static_cast<GList**>(list), child);
    }, &internal);
    for (GList* item = internal; item; item = item->next) gtk_widget_destroy(GTK_WIDGET(item->data));
    g_list_free(internal);
}

class GtkAppWindow;
GtkAppWindow* window_of(WebKitWebView* view);

class GtkAppWindow final : public Window, public std::enable_shared_from_this<GtkAppWindow> {
public:
    GtkAppWindow(App& app, WindowOptions options) : app_(&app), options_(std::move(options)) {}

    void build(GtkBackend& backend);

    const std::string& label() const override { return options_.label; }
    std::string url() const override {
        std::lock_guard guard(mutex_);
        return url_;
    }
    WindowResult show() override {
        return on_main([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
    }
    WindowResult hide() override {
        return on_main([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
    }
    WindowResult set_focus() override {
        return on_main([](GtkWindow* w) {
            // Presents only a window that is shown: asking for focus never shows a hidden window.
            if (gtk_widget_get_visible(GTK_WIDGET(w))) gtk_window_present(w);
        });
    }
    WindowResult unminimize() override {
        return on_main([](GtkWindow* w) { gtk_window_deiconify(w); });
    }
    WindowResult close() override {
        return on_main([](GtkWindow* w) { gtk_window_close(w); });
    }
    bool is_visible() const override {
        std::lock_guard guard(mutex_);
        return visible_;
    }
    bool is_minimized() const override {
        std::lock_guard guard(mutex_);
        return minimized_;
    }
    WindowResult print() override {
        return on_main([this](GtkWindow*) {
            trace("print " + options_.label);
            if (!print_to_file_.empty()) return print_without_dialog(webkit_print_operation_new(view_));
            // The dialog runs a loop of its own until the user answers: from the main loop's next turn, not
            // inside whatever signal asked for the print (a print window asks from its page-load signal).
            post_to_main([weak = weak_from_this()] {
                auto self = weak.lock();
                if (!self || !self->view_) return;
                WebKitPrintOperation* operation = webkit_print_operation_new(self->view_);
                webkit_print_operation_run_dialog(operation, GTK_WINDOW(self->window_));
                g_object_unref(operation);
            });
        });
    }
    WindowResult dispatch_page_event(std::string_view name) override {
        // Only a name of plain letters and dashes goes into the script: nothing in it can be code.
        if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz-") != std::string_view::npos)
            return std::unexpected(std::string("not an event name"));
        std::string script = "window.dispatchEvent(new Event(\"" + std::string(name) + "\"));";
        return on_main([this, script, event = std::string(name)](GtkWindow*) {
            trace("page-event " + options_.label + " " + event);
            if (view_) webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        });
    }
    WindowGeometry geometry() const override {
        std::lock_guard guard(mutex_);
        return geometry_;
    }
    void set_geometry(const WindowGeometry& geometry) override {
        (void)on_main([this, geometry](GtkWindow*) { apply_geometry(geometry); });
    }

private:
    WindowResult on_main(const std::function<void(GtkWindow*)>& fn) {
        WindowResult result;
        app_->run_on_main_sync([&] {
            if (!window_) {
                result = std::unexpected(std::string("the window is closed"));
                return;
            }
            fn(GTK_WINDOW(window_));
        });
        return result;
    }

    void apply_geometry(const WindowGeometry& geometry);
    void apply_look();
    void print_without_dialog(WebKitPrintOperation* operation);
    void connect_signals();
    void update_snapshot();

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);

    App* app_;
    WindowOptions options_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::string print_to_file_;  // GtkOptions::print_to_file

    mutable std::mutex mutex_;
    std::string url_;
    bool visible_ = false, minimized_ = false;
    WindowGeometry geometry_;

    friend GtkAppWindow* window_of(WebKitWebView* view);
    friend void on_download_started(WebKitWebContext*, WebKitDownload*, gpointer);
};

GtkAppWindow* window_of(WebKitWebView* view) {
    return view ? static_cast<GtkAppWindow*>(g_object_get_data(G_OBJECT(view), "tk-window")) : nullptr;
}

bool on_some_monitor(int x, int y, int width) {
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkRectangle area;
        gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
        // Enough of the window's top edge on the monitor to grab it.
        if (x + width > area.x + 40 && x < area.x + area.width - 40 && y >= area.y - 10 && y < area.y + area.height - 40)
            return true;
    }
    return false;
}

void GtkAppWindow::apply_geometry(const WindowGeometry& geometry) {
    GtkWindow* w = GTK_WINDOW(window_);
    int width = geometry.width, height = geometry.height;
    if (options_.min_inner_size) {
        width = std::max(width, static_cast<int>(options_.min_inner_size->width));
        height = std::max(height, static_cast<int>(options_.min_inner_size->height));
    }
    // A position on a monitor that is gone would put the window out of sight: let the system place it.
    if (on_some_monitor(geometry.x, geometry.y, width)) gtk_window_move(w, geometry.x, geometry.y);
    if (gtk_widget_get_realized(window_))
        gtk_window_resize(w, width, height);
    else
        gtk_window_set_default_size(w, width, height);
    if (geometry.maximized)
        gtk_window_maximize(w);
    else
        gtk_window_unmaximize(w);
}

// GTK's file printer, as a print dialog would set it up; the operation is freed when it has ended.
void GtkAppWindow::print_without_dialog(WebKitPrintOperation* operation) {
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gchar* uri = g_filename_to_uri(print_to_file_.c_str(), nullptr, nullptr);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    webkit_print_operation_set_print_settings(operation, settings);
    g_object_unref(settings);
    auto* label = new std::string(options_.label);
    g_signal_connect_data(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer data) {
                              trace("print-failed " + *static_cast<std::string*>(data) + " " +
                                    (error && error->message ? error->message : ""));
                          }),
                          label, nullptr, GConnectFlags(0));
    g_signal_connect_data(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer data) {
                              trace("print-finished " + *static_cast<std::string*>(data));
                              g_object_unref(op);
                          }),
                          label, +[](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
                          GConnectFlags(0));
    webkit_print_operation_print(operation);
}

void GtkAppWindow::apply_look() {
    GtkCssProvider* provider = nullptr;
    if (options_.background) {
        const Color& c = *options_.background;
        char rgba[64];
        std::snprintf(rgba, sizeof rgba, "rgba(%d,%d,%d,%.3f)", c.r, c.g, c.b, c.a / 255.0);
        // The title bar shows the window's own background.
        std::string css = std::string("window.tk-window, window.tk-window headerbar.tk-titlebar { background: ") + rgba +
                          "; background-image: none; box-shadow: none; border-bottom-width: 0; }";
        provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
        GdkRGBA color{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
        webkit_web_view_set_background_color(view_, &color);
    }
    // The style belongs to this window's widgets, not to the screen: it goes when the window goes (a print
    // window per ticket adds up), and one window's colour never reaches another.
    auto style = [provider](GtkWidget* widget, const char* css_class) {
        GtkStyleContext* context = gtk_widget_get_style_context(widget);
        gtk_style_context_add_class(context, css_class);
        if (provider) gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    };
    style(window_, "tk-window");

    if (options_.title_hidden || options_.transparent_title_bar) {
        // A header bar of our own as the title bar: it carries the window buttons but no title text (the
        // title stays the window's title for the desktop: task bar, window list).
        GtkWidget* bar = gtk_header_bar_new();
        gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
        if (options_.title_hidden) gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_label_new(nullptr));
        style(bar, "tk-titlebar");
        gtk_widget_show_all(bar);
        gtk_window_set_titlebar(GTK_WINDOW(window_), bar);
    }
    if (provider) g_object_unref(provider);
}

void GtkAppWindow::update_snapshot() {
    GtkWindow* w = GTK_WINDOW(window_);
    std::lock_guard guard(mutex_);
    visible_ = gtk_widget_get_visible(window_);
    geometry_.maximized = gtk_window_is_maximized(w);
    // The position and size kept are those of the window when it is neither maximized nor minimized.
    if (visible_ && !geometry_.maximized && !minimized_) {
        gtk_window_get_position(w, &geometry_.x, &geometry_.y);
        gtk_window_get_size(w, &geometry_.width, &geometry_.height);
    }
}

gboolean GtkAppWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer data) {
    auto* self = static_cast<GtkAppWindow*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string url = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // The webview never opens a window by itself.
        webkit_policy_decision_ignore(decision);
        trace("new-window policy " + self->options_.label + " " + url);
        if (self->options_.hooks.on_new_window) self->options_.hooks.on_new_window(url);
        return TRUE;
    }
    if (self->options_.hooks.on_navigation && !self->options_.hooks.on_navigation(url)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// window.open() and the like ask for a new view here without a new-window policy decision first.
GtkWidget* GtkAppWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<GtkAppWindow*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    trace("new-window create " + self->options_.label + " " + (uri ? uri : ""));
    if (self->options_.hooks.on_new_window) self->options_.hooks.on_new_window(uri ? uri : "");
    return nullptr;
}

void GtkAppWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkAppWindow*>(data);
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(view);
    PageLoadEvent load{event == WEBKIT_LOAD_STARTED ? PageLoadEvent::Stage::started : PageLoadEvent::Stage::finished,
                       uri ? uri : ""};
    if (event == WEBKIT_LOAD_FINISHED) trace("load-finished " + self->options_.label + " " + load.url);
    if (self->options_.hooks.on_page_load) self->options_.hooks.on_page_load(*self, load);
}

void GtkAppWindow::connect_signals() {
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "notify::uri", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer data) {
                         auto* self = static_cast<GtkAppWindow*>(data);
                         const char* uri = webkit_web_view_get_uri(view);
                         std::lock_guard guard(self->mutex_);
                         self->url_ = uri ? uri : "";
                     }),
                     this);
    auto snapshot = +[](GtkWidget*, gpointer data) { static_cast<GtkAppWindow*>(data)->update_snapshot(); };
    g_signal_connect_after(window_, "show", G_CALLBACK(snapshot), this);
    g_signal_connect_after(window_, "hide", G_CALLBACK(snapshot), this);
    // GTK takes in a move or resize only after the configure event's handlers have run: read it then.
    g_signal_connect(window_, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* self = static_cast<GtkAppWindow*>(data);
                         post_to_main([weak = self->weak_from_this()] {
                             if (auto window = weak.lock(); window && window->window_) window->update_snapshot();
                         });
                         return FALSE;
                     }),
                     this);
    g_signal_connect_after(window_, "window-state-event",
                           G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                               auto* self = static_cast<GtkAppWindow*>(data);
                               {
                                   std::lock_guard guard(self->mutex_);
                                   self->minimized_ = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
                               }
                               self->update_snapshot();
                               return FALSE;
                           }),
                           this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         trace("focus " + static_cast<GtkAppWindow*>(data)->options_.label);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* self = static_cast<GtkAppWindow*>(data);
                         self->app_->window_closing(*self);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* self = static_cast<GtkAppWindow*>(data);
                         auto keep = self->shared_from_this();
                         // The window's own destroy handler runs before its view is destroyed.
                         if (self->view_) free_key_binding_view(self->view_);
                         self->window_ = nullptr;
                         self->view_ = nullptr;
                         {
                             std::lock_guard guard(self->mutex_);
                             self->visible_ = false;
                         }
                         self->app_->window_closed(self->options_.label);
                         // A closed window (a print window per ticket) frees its widgets and its view's
                         // state over many threads' arenas; glibc keeps those pages unless asked, and over
                         // a day they add up. Once the view is finalized, from the loop's next turn.
                         post_to_main([] { malloc_trim(0); });
                     }),
                     this);
}

void GtkAppWindow::build(GtkBackend& backend) {
    print_to_file_ = backend.options().print_to_file;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(window_);
    if (GdkPixbuf* icon = icon_pixbuf(app_->context().default_icon)) {
        gtk_window_set_icon(w, icon);
        g_object_unref(icon);
    }
    gtk_window_set_resizable(w, options_.resizable);
    gtk_window_set_focus_on_map(w, options_.focused);
    if (options_.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    // Without decorations there is no frame, no shadow and no window button; GTK 3 has no setting for
    // the minimize and maximize buttons alone, so those two options need nothing more here.
    gtk_window_set_decorated(w, options_.decorations);
    if (options_.transparent) {
        // An RGBA visual, and no background of GTK's own: only what the page draws is seen (where the
        // display has a compositor; without one the clear parts are black).
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
            gtk_widget_set_visual(window_, visual);
        gtk_widget_set_app_paintable(window_, TRUE);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (!backend.options().user_script.empty()) {
        WebKitUserScript* script = webkit_user_script_new(backend.options().user_script.c_str(),
                                                          WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", program_web_context(),
                                         "user-content-manager", content, nullptr));
    g_object_unref(content);
    // Without a GPU, compositing would run on Mesa's software GL in the program and in the web process:
    // some 45 MiB more for the same page, drawn no better.
    if (!backend.has_gpu())
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_object_set_data(G_OBJECT(view_), "tk-window", this);
    if (options_.min_inner_size)
        gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(options_.min_inner_size->width),
                                    static_cast<int>(options_.min_inner_size->height));
    if (options_.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    apply_look();
    // After the title bar is in place: setting a header bar as the title bar clears the window's title.
    gtk_window_set_title(w, options_.title.c_str());

    // The inner size is the webview's: the title bar comes on top of it.
    int bar_height = 0;
    if (GtkWidget* bar = gtk_window_get_titlebar(w)) bar_height = title_bar_height(bar, options_.title_hidden);
    gtk_window_set_default_size(w, static_cast<int>(options_.inner_size.width),
                                static_cast<int>(options_.inner_size.height) + bar_height);
    if (options_.geometry) apply_geometry(*options_.geometry);

    connect_signals();
    {
        std::lock_guard guard(mutex_);
        url_ = options_.url;
    }
    webkit_web_view_load_uri(view_, options_.url.c_str());
    gtk_widget_show(GTK_WIDGET(view_));
    if (options_.visible) gtk_widget_show(window_);
    update_snapshot();
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    GtkAppWindow* window = window_of(webkit_download_get_web_view(download));
    if (!window || !window->options_.hooks.on_download) return;
    auto handle = window->shared_from_this();
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    auto* url = new std::string(uri ? uri : "");
    g_object_set_data_full(G_OBJECT(download), "tk-url", url, [](gpointer p) { delete static_cast<std::string*>(p); });
    g_object_set_data_full(G_OBJECT(download), "tk-window", new std::weak_ptr<GtkAppWindow>(handle),
                           [](gpointer p) { delete static_cast<std::weak_ptr<GtkAppWindow>*>(p); });
    g_signal_connect(download, "decide-destination",
                     G_CALLBACK(+[](WebKitDownload* download, const char* suggested, gpointer) -> gboolean {
                         auto* weak = static_cast<std::weak_ptr<GtkAppWindow>*>(g_object_get_data(G_OBJECT(download), "tk-window"));
                         auto window = weak ? weak->lock() : nullptr;
                         if (!window) return FALSE;
                         DownloadEvent event;
                         event.kind = DownloadEvent::Kind::requested;
                         event.url = *static_cast<std::string*>(g_object_get_data(G_OBJECT(download), "tk-url"));
                         event.suggested_name = suggested ? suggested : "";
                         if (!window->options_.hooks.on_download(*window, event)) {
                             webkit_download_cancel(download);
                             return TRUE;
                         }
                         // The chosen path was free; a file that appears there in the meantime is never written over.
                         webkit_download_set_allow_overwrite(download, FALSE);
                         if (!event.destination.empty()) webkit_download_set_destination(download, event.destination.c_str());
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* download, GError*, gpointer) {
                         g_object_set_data(G_OBJECT(download), "tk-failed", GINT_TO_POINTER(1));
                     }),
                     nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* download, gpointer) {
                         auto* weak = static_cast<std::weak_ptr<GtkAppWindow>*>(g_object_get_data(G_OBJECT(download), "tk-window"));
                         auto window = weak ? weak->lock() : nullptr;
                         if (!window) return;
                         DownloadEvent event;
                         event.kind = DownloadEvent::Kind::finished;
                         event.url = *static_cast<std::string*>(g_object_get_data(G_OBJECT(download), "tk-url"));
                         if (const char* destination = webkit_download_get_destination(download))
                             event.destination = destination;
                         event.success = g_object_get_data(G_OBJECT(download), "tk-failed") == nullptr;
                         window->options_.hooks.on_download(*window, event);
                     }),
                     nullptr);
}

}  // namespace

std::expected<std::shared_ptr<Window>, std::string> make_window(GtkBackend& backend, App& app, WindowOptions options) {
    static bool downloads_watched = false;
    if (!downloads_watched) {
        g_signal_connect(program_web_context(), "download-started", G_CALLBACK(on_download_started), nullptr);
        downloads_watched = true;
    }
    auto window = std::make_shared<GtkAppWindow>(app, std::move(options));
    window->build(backend);
    return window;
}

}  // namespace tk::platform::gtk
