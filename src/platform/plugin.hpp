#pragma once
// A plugin of the application: it is set up when the application is built, in registration order, and
// sees every window that is created or closed.
#include <expected>
#include <string>

namespace tk::platform {

class App;
class Window;
struct WindowOptions;

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    // Before the set-up step. An error fails the build.
    virtual std::expected<void, std::string> init(App&) { return {}; }
    // Before the window is created; the plugin may change its options.
    virtual void window_building(App&, WindowOptions&) {}
    virtual void window_created(App&, Window&) {}
    virtual void window_closing(App&, Window&) {}
    // On the main thread once the event loop has ended, while the windows still stand.
    virtual void app_exiting(App&) {}
};

}  // namespace tk::platform
