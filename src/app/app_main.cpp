// The executable's entry with the desktop backend of this build.
#include <signal.h>

#include "app/run.hpp"
#include "base/fatal.hpp"
#include "platform/gio_opener.hpp"
#include "platform/gtk/backend.hpp"
#include "platform/secret_keychain.hpp"

namespace tk::app {

void run_program(platform::gtk::GtkOptions options, RunHooks hooks) {
    // SIGPIPE never kills the program (the backend ends the loop on SIGINT and SIGTERM).
    ::signal(SIGPIPE, SIG_IGN);
    auto backend = platform::gtk::GtkBackend::create(std::move(options));
    if (!backend) base::fatal("Tandeko needs a graphical display: " + backend.error());
    auto context_identifier = std::string(context::config().identifier);
    platform::Services services{
        .backend = std::move(*backend),
        .keychain = std::make_shared<platform::SecretKeychain>(),
        .opener = std::make_shared<platform::GioOpener>(),
        .paths = platform::AppPaths::from_environment(context_identifier),
    };
    run(std::move(services), std::move(hooks));
}

void app_main() { run_program({}); }

}  // namespace tk::app
