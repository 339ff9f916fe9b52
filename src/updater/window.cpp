/*
 * Builds the updater window hidden and shows it from its own page-load hook, which then signals
 * page_loaded to whoever waits for it. Opening it again while it exists keeps the one window.
 */
#include "updater/window.hpp"

#include "base/fatal.hpp"
#include "base/url.hpp"
#include "updater/state.hpp"
#include "windows/app_window.hpp"

namespace tk::updater {

platform::WindowOptions updater_window_options(platform::App& app) {
    std::string url = "tk://localhost" + std::string("/_updater");
    if (!base::Url::parse(url)) base::fatal("the updater's URL parses");
    auto options = windows::new_app_window_builder(app, "updater", url);
    options.title = "Tandeko";
    options.inner_size = {272, 282};  // the page's card is 240 x 250
    options.resizable = false;
    options.minimizable = false;
    options.maximizable = false;
    options.visible = false;
    options.transparent = true;
    options.decorations = false;
    options.shadow = false;
    options.center = true;
    // Held weakly, so that the window's hook does not keep the application alive; once the
    // application is gone, a page load does nothing.
    std::weak_ptr<platform::App> weak = app.handle();
    options.hooks.on_page_load = [weak](platform::Window& window, const platform::PageLoadEvent& event) {
        if (auto handle = weak.lock()) on_updater_page_load(*handle, window, event);
    };
    return options;
}

std::expected<void, std::string> open_updater_window(platform::App& app) {
    if (app.get_window("updater")) return {};
    auto built = app.build_window(updater_window_options(app));
    if (!built) return std::unexpected(built.error());
    return {};
}

void on_updater_page_load(platform::App& app, platform::Window& window, const platform::PageLoadEvent& event) {
    // Acting on an earlier stage would show the window before its page is ready.
    if (event.stage != platform::PageLoadEvent::Stage::finished) return;
    (void)window.show();
    (void)window.set_focus();
    // Without a registered State the window is still shown; only the signal is left out.
    if (auto state = app.try_state<State>()) state->page_loaded.notify();
}

}  // namespace tk::updater
