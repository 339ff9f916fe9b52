#include "windows/app_window.hpp"

#include "base/fatal.hpp"
#include "base/random.hpp"
#include "base/url.hpp"
#include "windows/downloads.hpp"
#include "windows/navigation.hpp"

namespace tk::windows {

std::optional<std::string> try_app_url(std::string_view path) {
    std::string url = "tk://localhost" + std::string(path);
    if (!path.starts_with("/") || !base::Url::parse(url)) return std::nullopt;
    return url;
}

std::string app_url(std::string_view path) {
    auto url = try_app_url(path);
    if (!url) base::fatal("the app's own URL parses");
    return *url;
}

platform::WindowOptions new_app_window_builder(platform::App&, std::string label, std::string url) {
    platform::WindowOptions options;
    options.label = std::move(label);
    options.url = std::move(url);
    return options;
}

// Overwrites these four options whatever the caller had set, and leaves the others as they came.
platform::WindowOptions apply_window_defaults(platform::WindowOptions options) {
    options.transparent_title_bar = true;
    options.title_hidden = true;
    options.background = platform::Color{255, 255, 255, 255};
    options.appearance = platform::Appearance::light;
    return options;
}

std::expected<std::shared_ptr<platform::Window>, std::string> build_app_window(platform::App& app,
                                                                               const std::string& label,
                                                                               std::string_view path) {
    app.manage(std::make_shared<Downloads>());
    auto options = apply_window_defaults(new_app_window_builder(app, label, app_url(path)));
    options.title = "Tandeko";
    options.inner_size = {1280, 820};
    options.min_inner_size = platform::Size{1024, 700};
    // The hooks hold the handle weakly: a window must not keep the application alive.
    std::weak_ptr<platform::App> weak = app.handle();
    options.hooks.on_navigation = [weak](const std::string& url) {
        auto handle = weak.lock();
        // Once the application is gone the hook answers false without reaching the handler. The
        // download hook does the same.
        return handle && on_navigation(*handle, url);
    };
    // The label is captured by value, because the hook outlives this call and the caller's string.
    options.hooks.on_new_window = [weak, label](const std::string& url) {
        if (auto handle = weak.lock()) on_new_window(*handle, url, label);
    };
    options.hooks.on_download = [weak](platform::Window& window, platform::DownloadEvent& event) {
        auto handle = weak.lock();
        return handle && on_download(*handle, window, event);
    };
    return app.build_window(std::move(options));
}

void open_page_window(platform::App& app, std::string_view target) {
    // The page asked for this target, so it is outside input: one that is no path of the program is
    // dropped here rather than stopping the program in app_url.
    if (!try_app_url(target)) return;
    (void)build_app_window(app, "page-" + base::uuid_v4(), target);
}

// The task holds the application strongly until it has run. The window is looked up inside the
// task, on the main thread, since it may have closed between the call and the run; then nothing
// happens.
void focus_main_window(platform::App& app) {
    app.run_on_main([handle = app.handle()] {
        auto window = handle->get_window("main");
        if (!window) return;
        (void)window->unminimize();
        (void)window->set_focus();
    });
}

}  // namespace tk::windows
