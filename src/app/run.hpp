#pragma once
// Process entry: the plugins, the tk scheme, the set-up step, the context thread and the event loop.
#include <functional>
#include <string>
#include <vector>

#include "base/http.hpp"
#include "context/context.hpp"
#include "platform/app.hpp"
#include "platform/gtk/backend.hpp"

namespace tk::app {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// What an end-to-end build changes around the shipped start: the context before the application is built,
// and the application once it is built, before the event loop. The program itself passes none.
struct RunHooks {
    std::function<void(context::Context&)> before_build;
    std::function<void(platform::App&)> after_build;
};

[[noreturn]] void app_main();
// The program on the GTK backend with these options (the end-to-end build passes its probes).
[[noreturn]] void run_program(platform::gtk::GtkOptions options, RunHooks hooks = {});
[[noreturn]] void run(platform::Services services, RunHooks hooks = {});

// Builds the application with its plugins, scheme handler and set-up step (what run() does before the loop).
std::expected<std::shared_ptr<platform::App>, std::string> build_application(platform::Services services,
                                                                             context::Context context);

// Runs body on a new thread with an 8 MiB stack and waits for it to end.
void run_on_context_thread(const std::function<void()>& body);
// Builds the application context there.
context::Context build_context_on_thread();

// The tk scheme: called on the main thread, only spawns the request's task.
void handle_scheme_request(platform::App& app, base::Request request, platform::Responder responder);
void serve_scheme_request(platform::App& app, base::Request request, platform::Responder responder);

// A second launch: bring "main" (else "updater") forward, never asking it to show itself.
void on_second_instance(platform::App& app, const std::vector<std::string>& args, const std::string& cwd);
// The window-state filter: only the window labelled "main" is kept.
bool is_main_window(const std::string& label);

}  // namespace tk::app
