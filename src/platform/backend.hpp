#pragma once
// What a desktop backend (GTK, headless) provides to the application.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "base/http.hpp"
#include "platform/window.hpp"

namespace tk::platform {

class App;

// Completes one scheme request with exactly one reply; callable from any thread.
using Responder = std::function<void(base::Response)>;
// Called on the main thread once per request of any webview; must return at once.
using SchemeHandler = std::function<void(App&, base::Request, Responder)>;

class Backend {
public:
    virtual ~Backend() = default;
    virtual void register_scheme(const std::string& scheme, SchemeHandler handler) = 0;
    // Called on the main thread. The window reports its closing through App::window_closed.
    virtual std::expected<std::shared_ptr<Window>, std::string> create_window(App& app, WindowOptions options) = 0;
    // Runs fn on the main thread; callable from any thread, also before run().
    virtual void post(std::function<void()> fn) = 0;
    virtual bool on_main_thread() const = 0;
    // The event loop, on the calling thread, until quit(); returns the exit code.
    virtual int run(App& app) = 0;
    virtual void quit(int code) = 0;
};

}  // namespace tk::platform
