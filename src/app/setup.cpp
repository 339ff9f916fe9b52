#include "app/setup.hpp"

#include "app/startup_log.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "server/server.hpp"
#include "windows/app_window.hpp"

namespace tk::app {

namespace {

// Step 13: the self-updater, when its key and endpoint are usable. Returns false when the program goes
// straight to the main window.
bool start_updater(platform::App& app) {
    const auto& updater = app.context().config->updater;
    if (base::trim(updater.pubkey).empty()) return false;
    if (!base::Url::parse(updater.endpoint)) return false;
    // The update flow is not part of this build yet: the main window opens at once.
    return false;
}

}  // namespace

bool open_in_browser(platform::App& app, const std::string& url) { return app.opener().open_url(url).has_value(); }

std::expected<void, std::string> setup_app(platform::App& app) {
    const auto& config = *app.context().config;

    // 1-2. The identifier and the offline store block (no connection yet).
    auto server = std::make_shared<server::Server>();

    // 5-7. Upstream base, session, web base.
    server->api_base = std::string(base::trim_trailing_slashes(config.api_base));
    server->web_base = std::string(base::trim_trailing_slashes(config.web_base));
    server->open_browser = [&app](const std::string& url) { return open_in_browser(app, url); };

    // 8. Register the router's state.
    app.manage(server);

    // 12. The first line of every run's start-up log.
    append_startup_log(app, "start " + std::string(config.version));

    // 13-14. The updater window with its task, or the main window at once.
    if (start_updater(app)) return {};
    auto main_window = windows::build_app_window(app, "main", "/");
    if (!main_window) return std::unexpected(main_window.error());
    return {};
}

}  // namespace tk::app
