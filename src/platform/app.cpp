/*
 * Runs the application's life: AppBuilder collects plugins, URI schemes and a setup step, build
 * turns them into an App, and run hands control to the backend's event loop until it quits.
 * Windows are created on the main thread and kept by label under windows_mutex_, with plugins told
 * before and after. Closing the last window quits the loop, and the plugins' exit steps run once,
 * whether through run or restart.
 */
#include "platform/app.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>

#include "platform/process.hpp"

namespace tk::platform {

App::App(context::Context context, Services services)
    : context_(context), identifier_(context.config ? std::string(context.config->identifier) : std::string()),
      executable_(process_executable()), arguments_(process_arguments()), services_(std::move(services)) {}

std::shared_ptr<runtime::Clock> App::clock() const {
    if (services_.clock) return services_.clock;
    // The empty owner makes this a pointer that never deletes the system clock, which is not the
    // App's to free.
    return std::shared_ptr<runtime::Clock>(std::shared_ptr<void>(), &runtime::system_clock());
}

std::expected<std::shared_ptr<Window>, std::string> App::build_window(WindowOptions options) {
    // Copied first, because options is moved into the backend before the label is last needed.
    std::string label = options.label;
    {
        std::lock_guard guard(windows_mutex_);
        if (windows_.contains(label) || std::ranges::find(pending_labels_, label) != pending_labels_.end())
            return std::unexpected("a window with the label `" + label + "` already exists");
        // Reserves the label while the mutex is free during creation: a second build of the same
        // label is refused, and window_closed does not take the program for finished.
        pending_labels_.push_back(label);
    }
    for (auto& plugin : plugins_) plugin->window_building(*this, options);
    std::expected<std::shared_ptr<Window>, std::string> result = std::unexpected(std::string("not built"));
    // Waiting for the main thread keeps the captured result and options alive until the window is
    // made or refused.
    run_on_main_sync([&] { result = services_.backend->create_window(*this, std::move(options)); });
    std::lock_guard guard(windows_mutex_);
    std::erase(pending_labels_, label);
    if (result) {
        windows_[label] = *result;
        had_window_ = true;
    }
    if (result)
        for (auto& plugin : plugins_) plugin->window_created(*this, **result);
    return result;
}

std::shared_ptr<Window> App::get_window(const std::string& label) const {
    std::lock_guard guard(windows_mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> App::window_labels() const {
    std::lock_guard guard(windows_mutex_);
    std::vector<std::string> labels;
    for (const auto& [label, window] : windows_) labels.push_back(label);
    return labels;
}

void App::window_closing(Window& window) {
    for (auto& plugin : plugins_) plugin->window_closing(*this, window);
}

void App::window_closed(const std::string& label) {
    bool last;
    {
        std::lock_guard guard(windows_mutex_);
        windows_.erase(label);
        // With one window closing and another still pending this is false, so the program goes on;
        // it is also false until a first window has existed.
        last = had_window_ && windows_.empty() && pending_labels_.empty();
    }
    // Called after the mutex is released, so the backend's quit never runs under it.
    if (last) exit(0);
}

void App::run_on_main(std::function<void()> fn) { services_.backend->post(std::move(fn)); }

// Returns only after fn has run, so fn may refer to the caller's locals. On the main thread it
// runs at once, since posting and then waiting there would block the very thread that must run it.
void App::run_on_main_sync(const std::function<void()>& fn) {
    if (on_main_thread()) {
        fn();
        return;
    }
    std::promise<void> done;
    services_.backend->post([&] {
        fn();
        done.set_value();
    });
    done.get_future().wait();
}

bool App::on_main_thread() const { return services_.backend->on_main_thread(); }

int App::run() {
    int code = services_.backend->run(*this);
    run_exit_steps();
    return code;
}

void App::run_exit_steps() {
    // restart may have run these steps before the loop ends, and call_once keeps a plugin from
    // exiting twice.
    std::call_once(exit_steps_, [this] {
        for (auto& plugin : plugins_) plugin->app_exiting(*this);
    });
}

void App::exit(int code) { services_.backend->quit(code); }

void App::restart(const std::function<void(std::string_view error)>& on_exec_failure) {
    // While the event loop runs, the plugins' exit steps belong on its thread.
    run_on_main_sync([this] { run_exit_steps(); });
    // exec drops the process's memory, and buffered output with it, so it is written out first.
    std::fflush(nullptr);
    std::vector<char*> argv;
    // These pointers lead into the strings of arguments_, which must stay unchanged until execv.
    for (auto& arg : arguments_) argv.push_back(arg.data());
    std::string program = executable_.string();
    if (argv.empty()) argv.push_back(program.data());
    argv.push_back(nullptr);
    // Every descriptor of the program is close-on-exec: the new process starts with none of them. A
    // signal mask outlives exec, so the calling thread's is cleared, as at a fresh launch.
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::execv(program.c_str(), argv.data());
    // execv returns only on failure. The callback gets the reason and may put things right before
    // the second and last try.
    if (on_exec_failure) {
        on_exec_failure(std::strerror(errno));
        std::fflush(nullptr);
        ::execv(program.c_str(), argv.data());
    }
    base::fatal("unable to restart the program");
}

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

AppBuilder& AppBuilder::register_asynchronous_uri_scheme(const std::string& scheme, SchemeHandler handler) {
    schemes_.emplace_back(scheme, std::move(handler));
    return *this;
}

AppBuilder& AppBuilder::setup(SetupFn setup) {
    setup_ = std::move(setup);
    return *this;
}

std::expected<std::shared_ptr<App>, std::string> AppBuilder::build(context::Context context) {
    // Moves the services out, as the schemes and plugins are below, so a builder is good for one
    // build.
    auto app = std::make_shared<App>(context, std::move(services_));
    for (auto& [scheme, handler] : schemes_) app->backend().register_scheme(scheme, std::move(handler));
    app->plugins_ = std::move(plugins_);
    // Plugins start in the order they were added, after the schemes are registered, and the first
    // error ends the build. setup runs last and finds every plugin initialised.
    for (auto& plugin : app->plugins_) {
        app->plugin_names_.push_back(plugin->name());
        if (auto ok = plugin->init(*app); !ok) return std::unexpected(ok.error());
    }
    if (setup_)
        if (auto ok = setup_(*app); !ok) return std::unexpected(ok.error());
    return app;
}

}  // namespace tk::platform
