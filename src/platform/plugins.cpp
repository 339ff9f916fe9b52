/*
 * Implements the plugins that have behaviour of their own: one hands a later launch over to the
 * running instance, the other restores and saves window geometry. The first does its work in init
 * and then holds the guard for its lifetime. The second works from the window and exit hooks,
 * rereading the state file each time rather than caching it.
 */
#include "platform/plugins.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/app.hpp"
#include "platform/process.hpp"
#include "platform/trace.hpp"
#include "platform/window_state.hpp"

namespace tk::platform {

namespace {

std::string current_dir() {
    std::error_code error;
    auto cwd = std::filesystem::current_path(error);
    return error ? std::string() : cwd.string();
}

}  // namespace

SingleInstancePlugin::SingleInstancePlugin(Callback callback, Exit exit)
    : callback_(std::move(callback)), exit_(std::move(exit)) {
    if (!exit_)
        exit_ = [](int code) {
            // _Exit skips stdio flushing and static destructors, so buffered output is flushed by
            // hand first.
            std::fflush(nullptr);
            std::_Exit(code);
        };
}

SingleInstancePlugin::~SingleInstancePlugin() = default;

std::expected<void, std::string> SingleInstancePlugin::init(App& app) {
    auto folder = app.paths().runtime_dir();
    // Runs on the guard's listener thread, so it just queues the callback together with the moved
    // arguments. The plugin and the app are captured by address and must still exist when the task
    // runs.
    auto on_launch = [this, &app](std::vector<std::string> args, std::string cwd) {
        trace("second-instance");
        app.run_on_main([this, &app, args = std::move(args), cwd = std::move(cwd)]() mutable {
            if (callback_) callback_(app, std::move(args), std::move(cwd));
        });
    };
    auto guard = folder ? InstanceGuard::acquire(*folder, app.identifier(), process_arguments(), current_dir(), on_launch)
                        : std::unexpected(folder.error());
    if (!guard) {
        // Without the guard the program still runs; only a later launch is not caught.
        std::fprintf(stderr, "single instance: %s\n", guard.error().c_str());
        return {};
    }
    if ((*guard)->role() == InstanceGuard::Role::secondary) {
        // Another instance holds the lock even when it did not answer: a second program beside it would
        // share its database and its keychain entries, so this launch ends either way.
        const auto& unanswered = (*guard)->notify_error();
        if (!unanswered.empty()) std::fprintf(stderr, "single instance: %s\n", unanswered.c_str());
        exit_(unanswered.empty() ? 0 : 1);
        // Reached when a supplied exit_ returns; the error then stops the build from going on.
        return std::unexpected(std::string("the program is already running"));
    }
    guard_ = std::move(*guard);
    return {};
}

void WindowStatePlugin::window_building(App& app, WindowOptions& options) {
    // An empty filter accepts no window; calling it would throw.
    if (!filter_ || !filter_(options.label)) return;
    auto folder = app.paths().config_dir();
    if (!folder) return;
    auto states = read_window_states(*folder / kWindowStateFile);
    if (auto it = states.find(options.label); it != states.end()) options.geometry = it->second;
}

void WindowStatePlugin::window_closing(App& app, Window& window) {
    if (!filter_ || !filter_(window.label())) return;
    save(app, {&window});
}

void WindowStatePlugin::app_exiting(App& app) {
    std::vector<std::shared_ptr<Window>> kept;
    std::vector<Window*> windows;
    for (const auto& label : app.window_labels())
        if (filter_ && filter_(label))
            if (auto window = app.get_window(label)) {
                // The raw pointer is taken before the move empties window; kept holds the shared
                // pointers so that the windows outlive save.
                windows.push_back(window.get());
                kept.push_back(std::move(window));
            }
    if (!windows.empty()) save(app, windows);
}

void WindowStatePlugin::save(App& app, const std::vector<Window*>& windows) {
    auto folder = app.paths().config_dir();
    if (!folder) return;
    auto file = *folder / kWindowStateFile;
    // Starts from the saved states so that entries of windows not in this call survive the
    // rewrite.
    auto states = read_window_states(file);
    for (const auto& window : windows) {
        auto geometry = window->geometry();
        // A window that reports 0 by 0 keeps its earlier entry.
        if (geometry.width > 0 && geometry.height > 0) states[window->label()] = geometry;
    }
    if (auto written = write_window_states(file, states); !written)
        std::fprintf(stderr, "window state: %s\n", written.error().c_str());
}

}  // namespace tk::platform
