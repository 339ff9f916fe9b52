// The executable's entry with the desktop backend of this build.
#include <signal.h>

#include <thread>

#include "app/run.hpp"
#include "base/fatal.hpp"
#include "platform/gio_opener.hpp"
#include "platform/gtk/backend.hpp"
#include "platform/secret_keychain.hpp"

namespace tk::app {

namespace {

// SIGINT and SIGTERM end the event loop in order; SIGPIPE never kills the program. The signals are
// blocked before any other thread starts (GTK and WebKit start some), so only the watcher takes them.
void block_stop_signals(sigset_t& set) {
    ::signal(SIGPIPE, SIG_IGN);
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watch_signals(const sigset_t& set, platform::Backend& backend) {
    std::thread([set, &backend] {
        int signal = 0;
        sigwait(&set, &signal);
        backend.quit(0);
    }).detach();
}

}  // namespace

void run_program(platform::gtk::GtkOptions options) {
    sigset_t stop_signals;
    block_stop_signals(stop_signals);
    auto backend = platform::gtk::GtkBackend::create(std::move(options));
    if (!backend) base::fatal("Tandeko needs a graphical display: " + backend.error());
    watch_signals(stop_signals, **backend);
    auto context_identifier = std::string(context::config().identifier);
    platform::Services services{
        .backend = std::move(*backend),
        .keychain = std::make_shared<platform::SecretKeychain>(),
        .opener = std::make_shared<platform::GioOpener>(),
        .paths = platform::AppPaths::from_environment(context_identifier),
    };
    run(std::move(services));
}

void app_main() { run_program({}); }

}  // namespace tk::app
