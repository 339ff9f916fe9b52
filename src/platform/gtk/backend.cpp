#include "platform/gtk/backend.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/gtk/internal.hpp"

namespace tk::platform::gtk {

void post_to_main(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

// A virtual display or a machine with no graphics driver has no GPU render node.
bool has_gpu_render_node() {
    std::error_code error;
    for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with("renderD")) return true;
    return false;
}

// Without a GPU, WebKit's GPU painting runs on Mesa's software renderer: each web process then holds about
// 100 MiB more than with Skia's own CPU painting, and grows faster over a day. The web processes inherit
// the choice; a value the user set already stands.
void paint_on_cpu_without_gpu(bool gpu) {
    if (!gpu) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

// Threads come and go all day, in the program (an elastic pool) and in WebKit's processes. With glibc's
// default of up to eight arenas a core, a new thread may take an arena of its own, and each arena keeps
// the pages it once used. Two are plenty for a register. This process is set directly; the web processes
// read it from the environment they inherit. A value the user set already stands (glibc read it too).
void bound_malloc_arenas() {
    if (std::getenv("MALLOC_ARENA_MAX")) return;
    mallopt(M_ARENA_MAX, 2);
    setenv("MALLOC_ARENA_MAX", "2", 0);
}

// The program's pages are designed for the light look: a dark desktop theme must not reach them, neither
// in GTK's own widgets nor through prefers-color-scheme (WebKitGTK follows the GTK setting).
void prefer_light_theme() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-theme-name", &theme, nullptr);
    if (theme) {
        std::string name = theme;
        g_free(theme);
        for (const char* suffix : {"-dark", "-Dark", ":dark"})
            if (name.size() > std::strlen(suffix) && name.ends_with(suffix)) {
                name.resize(name.size() - std::strlen(suffix));
                g_object_set(settings, "gtk-theme-name", name.c_str(), nullptr);
                break;
            }
    }
}

}  // namespace

WebKitWebContext* program_web_context() {
    static WebKitWebContext* context = [] {
        // A bound over a day, not a budget: a register's main page stays near 50 MiB in use when drawn
        // without a GPU, 200 with GPU painting on a software renderer. Past 330 MiB a web process lets go
        // of what it can rebuild (a garbage collection, its caches), checked every 30 s; past 500 MiB more
        // firmly.
        WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_memory_limit(pressure, 1000);
        webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.33);
        webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
        auto* made = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
        webkit_memory_pressure_settings_free(pressure);
        // The program's pages come from its own scheme, in process: WebKit's caches of a web browser
        // (dead resources kept in memory, pages kept for going back, web processes kept for reuse after
        // their window closed) save nothing here and only hold memory over a day. The document viewer's
        // model keeps none.
        webkit_web_context_set_cache_model(made, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        return made;
    }();
    return context;
}

GtkBackend::GtkBackend(GtkOptions options) : options_(std::move(options)), main_thread_(std::this_thread::get_id()) {}

GtkBackend::~GtkBackend() = default;

std::expected<std::unique_ptr<GtkBackend>, std::string> GtkBackend::create(GtkOptions options) {
    // Before any thread of GTK or WebKit starts: the environment is not safe to change later.
    bound_malloc_arenas();
    bool gpu = has_gpu_render_node();
    paint_on_cpu_without_gpu(gpu);
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
    prefer_light_theme();
    std::unique_ptr<GtkBackend> backend(new GtkBackend(std::move(options)));
    backend->gpu_ = gpu;
    // SIGINT and SIGTERM end the event loop in order (the plugins see the end, the window state is kept).
    // A GLib signal source, not a blocked mask: WebKit's threads do not keep the mask they were given.
    for (int signal : {SIGINT, SIGTERM})
        g_unix_signal_add(
            signal,
            [](gpointer self) -> gboolean {
                static_cast<GtkBackend*>(self)->quit(0);
                return G_SOURCE_CONTINUE;
            },
            backend.get());
    return backend;
}

void GtkBackend::register_scheme(const std::string& scheme, SchemeHandler handler) {
    if (options_.wrap_scheme) handler = options_.wrap_scheme(std::move(handler));
    register_scheme_handler(*this, scheme, std::move(handler));
}

std::expected<std::shared_ptr<Window>, std::string> GtkBackend::create_window(App& app, WindowOptions options) {
    app_.store(&app);
    return make_window(*this, app, std::move(options));
}

void GtkBackend::post(std::function<void()> fn) { post_to_main(std::move(fn)); }

bool GtkBackend::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

int GtkBackend::run(App&) {
    {
        std::lock_guard guard(quit_mutex_);
        if (quit_code_) return *quit_code_;
        running_ = true;
    }
    gtk_main();
    std::lock_guard guard(quit_mutex_);
    running_ = false;
    return quit_code_.value_or(0);
}

void GtkBackend::quit(int code) {
    {
        std::lock_guard guard(quit_mutex_);
        if (quit_code_) return;
        quit_code_ = code;
    }
    // gtk_main_quit must run inside the loop; a loop that has not started yet sees quit_code_ instead.
    post_to_main([this] {
        std::lock_guard guard(quit_mutex_);
        if (running_) gtk_main_quit();
    });
}

}  // namespace tk::platform::gtk
