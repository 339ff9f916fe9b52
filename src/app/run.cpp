/*
 * Carries the program from start to process exit. The run function builds the context on a
 * large-stack thread, builds the application from it between the two optional hooks, and enters
 * the event loop. Page requests take a separate path: the scheme handler spawns a runtime task,
 * which routes the request against the server state and answers through the responder.
 */
#include "app/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "app/setup.hpp"
#include "base/fatal.hpp"
#include "platform/plugins.hpp"
#include "runtime/runtime.hpp"
#include "server/router.hpp"

namespace tk::app {

void run_on_context_thread(const std::function<void()>& body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextThreadStack);
    pthread_t thread;
    auto entry = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    // The thread borrows body by address without copying it, which is sound because the join below
    // keeps this call, and so the reference, alive until the thread ends.
    int rc = pthread_create(&thread, &attr, entry, const_cast<std::function<void()>*>(&body));
    pthread_attr_destroy(&attr);
    if (rc != 0) base::fatal("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
}

context::Context build_context_on_thread() {
    context::Context context;
    run_on_context_thread([&] { context = context::build_context(); });
    return context;
}

void serve_scheme_request(platform::App& app, base::Request request, platform::Responder responder) {
    auto server = app.state<gateway::Server>();
    auto response = server::route_request(app, *server, request);
    responder(std::move(response));
}

void handle_scheme_request(platform::App& app, base::Request request, platform::Responder responder) {
    // The task can outlive this call, so it owns the handle, request and responder instead of
    // capturing the app reference; mutable lets it move the last two out.
    runtime::Runtime::global().spawn(
        [handle = app.handle(), request = std::move(request), responder = std::move(responder)]() mutable {
            serve_scheme_request(*handle, std::move(request), std::move(responder));
        });
}

void on_second_instance(platform::App& app, const std::vector<std::string>&, const std::string&) {
    auto window = app.get_window("main");
    if (!window) window = app.get_window("updater");
    if (!window) return;
    (void)window->unminimize();
    (void)window->set_focus();
}

bool is_main_window(const std::string& label) { return label == "main"; }

std::expected<std::shared_ptr<platform::App>, std::string> build_application(platform::Services services,
                                                                             context::Context context) {
    platform::AppBuilder builder(std::move(services));
    builder.plugin(std::make_unique<platform::SingleInstancePlugin>(on_second_instance))
        .plugin(std::make_unique<platform::WindowStatePlugin>(is_main_window))
        .plugin(std::make_unique<platform::OpenerPlugin>())
        .plugin(std::make_unique<platform::DialogPlugin>())
        .plugin(std::make_unique<platform::UpdaterPlugin>())
        .register_asynchronous_uri_scheme("tk", handle_scheme_request)
        .setup(setup_app);
    return builder.build(context);
}

void run(platform::Services services, RunHooks hooks) {
    auto context = build_context_on_thread();
    // Must precede build_application, which takes the context by value: later edits to this local
    // would not reach the application.
    if (hooks.before_build) hooks.before_build(context);
    auto app = build_application(std::move(services), context);
    if (!app) base::fatal("Tandeko could not start: " + app.error());
    if (hooks.after_build) hooks.after_build(**app);
    int code = (*app)->run();
    // _Exit runs no destructors or atexit handlers and may leave stdio buffers unwritten, so they
    // are flushed first.
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace tk::app
