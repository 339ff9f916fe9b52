#pragma once
// The application handle: the state registry found by type, the windows by label, the main thread, the
// platform services, and the plugins and scheme handlers it was built with.
#include <any>
#include <expected>
#include <functional>
#include <string_view>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "base/fatal.hpp"
#include "context/context.hpp"
#include "platform/backend.hpp"
#include "platform/keychain.hpp"
#include "platform/opener.hpp"
#include "platform/paths.hpp"
#include "platform/plugin.hpp"
#include "platform/window.hpp"
#include "runtime/clock.hpp"

namespace tk::platform {

// The services the application runs with; the program's and the tests' differ.
struct Services {
    std::unique_ptr<Backend> backend;
    std::shared_ptr<Keychain> keychain;
    std::shared_ptr<Opener> opener;
    AppPaths paths;
    // The clock of background waits (the sync loop); none: the real clock. Tests hand a steppable one.
    std::shared_ptr<runtime::Clock> clock;
};

class App : public std::enable_shared_from_this<App> {
public:
    App(context::Context context, Services services);
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    std::shared_ptr<App> handle() { return shared_from_this(); }

    // State registry. manage() keeps the first object of a type; a later one is dropped (returns false).
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard guard(state_mutex_);
        return state_.try_emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
    }
    template <class T>
    std::shared_ptr<T> try_state() const {
        std::lock_guard guard(state_mutex_);
        auto it = state_.find(std::type_index(typeid(T)));
        return it == state_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }
    // A type that was never registered is a broken build.
    template <class T>
    std::shared_ptr<T> state() const {
        auto value = try_state<T>();
        if (!value) base::fatal(std::string("state not managed for type ") + typeid(T).name());
        return value;
    }

    // Windows. A label is unique: building a second window with a label in use fails.
    std::expected<std::shared_ptr<Window>, std::string> build_window(WindowOptions options);
    std::shared_ptr<Window> get_window(const std::string& label) const;
    std::vector<std::string> window_labels() const;
    // Called by the backend when a window has gone; the application exits after its last window.
    void window_closing(Window& window);
    void window_closed(const std::string& label);

    // Main thread.
    void run_on_main(std::function<void()> fn);
    // Runs fn on the main thread and waits for it (at once when already there).
    void run_on_main_sync(const std::function<void()>& fn);
    bool on_main_thread() const;

    int run();
    void exit(int code);
    // Starts the executable again in place of this process, with the same arguments, after the plugins'
    // exit steps have run (the window state is saved) as at a normal end. The executable is the path the
    // process was started from: after an update, the new file at that path. When it cannot be started,
    // on_exec_failure (when given) gets the error's text, may put another file there, and the start is
    // tried once more; a second failure is a fatal stop.
    [[noreturn]] void restart(const std::function<void(std::string_view error)>& on_exec_failure = {});
    const std::filesystem::path& executable() const { return executable_; }
    // Runs the plugins' exit steps, on the main thread, once; a later call does nothing.
    void run_exit_steps();

    const context::Context& context() const { return context_; }
    const std::string& identifier() const { return identifier_; }
    Keychain& keychain() { return *services_.keychain; }
    Opener& opener() { return *services_.opener; }
    const AppPaths& paths() const { return services_.paths; }
    Backend& backend() { return *services_.backend; }
    // Shared, so that a detached task can keep it alive.
    std::shared_ptr<runtime::Clock> clock() const;
    const std::vector<std::string>& plugin_names() const { return plugin_names_; }

private:
    friend class AppBuilder;

    context::Context context_;
    std::string identifier_;
    std::filesystem::path executable_;
    std::vector<std::string> arguments_;
    std::once_flag exit_steps_;
    Services services_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::vector<std::string> plugin_names_;

    mutable std::mutex state_mutex_;
    std::map<std::type_index, std::shared_ptr<void>> state_;

    mutable std::mutex windows_mutex_;
    std::map<std::string, std::shared_ptr<Window>> windows_;
    std::vector<std::string> pending_labels_;
    bool had_window_ = false;
};

using SetupFn = std::function<std::expected<void, std::string>(App&)>;

// Assembles the application: plugins in their order, scheme handlers, the set-up step.
class AppBuilder {
public:
    explicit AppBuilder(Services services) : services_(std::move(services)) {}
    AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
    AppBuilder& register_asynchronous_uri_scheme(const std::string& scheme, SchemeHandler handler);
    AppBuilder& setup(SetupFn setup);
    // Sets up the plugins, then runs the set-up step on the calling (main) thread.
    std::expected<std::shared_ptr<App>, std::string> build(context::Context context);

private:
    Services services_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::vector<std::pair<std::string, SchemeHandler>> schemes_;
    SetupFn setup_;
};

}  // namespace tk::platform
