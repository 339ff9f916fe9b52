// The executable's entry with the desktop backend of this build.
#include <signal.h>

#include <thread>

#include "app/run.hpp"
#include "platform/headless/backend.hpp"
#include "platform/secret_keychain.hpp"

namespace tk::app {

namespace {

// SIGINT and SIGTERM end the event loop in order; SIGPIPE never kills the program.
void watch_signals(platform::Backend& backend) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, &backend] {
        int signal = 0;
        sigwait(&set, &signal);
        backend.quit(0);
    }).detach();
}

}  // namespace

void app_main() {
    ::signal(SIGPIPE, SIG_IGN);
    auto context_identifier = std::string(context::config().identifier);
    auto backend = std::make_unique<platform::headless::HeadlessBackend>();
    watch_signals(*backend);
    platform::Services services{
        .backend = std::move(backend),
        .keychain = std::make_shared<platform::SecretKeychain>(),
        .opener = std::make_shared<platform::RecordingOpener>(),
        .paths = platform::AppPaths::from_environment(context_identifier),
    };
    run(std::move(services));
}

}  // namespace tk::app
