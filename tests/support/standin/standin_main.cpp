// tandeko-standin: the stand-in upstream service as a program.
//   tandeko-standin --certs DIR [--port N]   serve (DIR holds ca.pem, server.pem, server.key; made when missing)
//       [--state FILE]                        keep tokens, catalog, stock, the shift and invoices in FILE across
//                                             restarts (without it every start is afresh)
//       [--updates FOLDER [--update-port N]] also the update host, on its own port (default 8444), with the
//       manifest and packages published in FOLDER
//       [--catalog-items N]                  N generated items more in the catalog (for benchmarks)
//   tandeko-standin --make-certs DIR         only make the certificates (kept when present)
// While it serves, SIGUSR1 makes it unreachable (its port refuses connections) and SIGUSR2 brings it back;
// its process id is written to DIR/standin.pid.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "support/standin/standin_service.hpp"
#include "support/standin/standin_switch.hpp"
#include "support/standin/standin_updates.hpp"
#include "support/test_tls.hpp"

namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void ensure_certificates(const std::filesystem::path& dir) {
    if (std::filesystem::exists(dir / "ca.pem") && std::filesystem::exists(dir / "server.pem") &&
        std::filesystem::exists(dir / "server.key"))
        return;
    tk::test::write_test_certificates(tk::test::make_test_certificates(), dir);
}

int usage() {
    std::fprintf(stderr, "usage: tandeko-standin --certs DIR [--port N] [--state FILE] [--updates FOLDER [--update-port N]] [--catalog-items N] | --make-certs DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string certs, make_certs, updates, state;
    int port = 8443, update_port = 8444;
    std::size_t catalog_items = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        if (arg == "--certs") certs = argv[++i];
        else if (arg == "--make-certs") make_certs = argv[++i];
        else if (arg == "--port") port = std::atoi(argv[++i]);
        else if (arg == "--updates") updates = argv[++i];
        else if (arg == "--state") state = argv[++i];
        else if (arg == "--update-port") update_port = std::atoi(argv[++i]);
        else if (arg == "--catalog-items") catalog_items = std::strtoull(argv[++i], nullptr, 10);
        else return usage();
    }
    if (!make_certs.empty()) {
        ensure_certificates(make_certs);
        return 0;
    }
    if (certs.empty()) return usage();
    ensure_certificates(certs);

    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGUSR1);
    sigaddset(&stop_signals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // The service itself listens on a free port; the switch holds the public one.
    tk::test::StandinService service(read_file(std::filesystem::path(certs) / "server.pem"),
                                     read_file(std::filesystem::path(certs) / "server.key"), 0, state);
    service.add_generated_items(catalog_items);
    tk::test::StandinSwitch network(port, service.port());
    std::ofstream(std::filesystem::path(certs) / "standin.pid") << getpid() << "\n";
    // The update host has an address of its own, which the switch leaves alone.
    std::unique_ptr<tk::test::StandinUpdates> update_host;
    if (!updates.empty()) {
        update_host = std::make_unique<tk::test::StandinUpdates>(
            read_file(std::filesystem::path(certs) / "server.pem"), read_file(std::filesystem::path(certs) / "server.key"),
            updates, update_port);
        update_host->start();
        std::printf("tandeko-standin: update manifest at %s\n", update_host->manifest_url().c_str());
    }
    std::thread waiter([&] {
        for (;;) {
            int signal = 0;
            sigwait(&stop_signals, &signal);
            if (signal == SIGUSR1 || signal == SIGUSR2) {
                network.set_reachable(signal == SIGUSR2);
                std::printf("tandeko-standin: %s\n", signal == SIGUSR2 ? "reachable again" : "unreachable");
                std::fflush(stdout);
                continue;
            }
            service.stop();
            if (update_host) update_host->stop();
            return;
        }
    });
    std::printf("tandeko-standin: serving https://127.0.0.1:%d (demo account %s / %s)\n", network.port(),
                tk::test::kDemoEmail, tk::test::kDemoPassword);
    std::fflush(stdout);
    service.run();
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return 0;
}
