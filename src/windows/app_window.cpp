#include "windows/app_window.hpp"

#include "base/fatal.hpp"
#include "base/url.hpp"

namespace tk::windows {

std::string app_url(std::string_view path) {
    std::string url = "tk://localhost" + std::string(path);
    if (!path.starts_with("/") || !base::Url::parse(url)) base::fatal("the app's own URL parses");
    return url;
}

platform::WindowOptions new_app_window_builder(platform::App&, std::string label, std::string url) {
    platform::WindowOptions options;
    options.label = std::move(label);
    options.url = std::move(url);
    return options;
}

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
    auto options = apply_window_defaults(new_app_window_builder(app, label, app_url(path)));
    options.title = "Tandeko";
    options.inner_size = {1280, 820};
    options.min_inner_size = platform::Size{1024, 700};
    return app.build_window(std::move(options));
}

}  // namespace tk::windows
