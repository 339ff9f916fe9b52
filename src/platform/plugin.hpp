#pragma once
// A plugin of the application: it is set up when the application is built, in registration order, and
// sees every window that is created or closed.
#include <expected>
#include <string>

namespace tk::platform {

class App;
class Window;

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    // Before the set-up step. An error fails the build.
    virtual std::expected<void, std::string> init(App&) { return {}; }
    virtual void window_created(App&, Window&) {}
    virtual void window_closing(App&, Window&) {}
};

}  // namespace tk::platform
