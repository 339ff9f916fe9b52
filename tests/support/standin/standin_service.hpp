#pragma once
// A small stand-in for the upstream service: the routes the web application and the program use (see
// docs/web-api.md), a demo account and a little catalog, kept in memory and, given a state file, written
// there after every change and read back at the next start. It runs as its own executable for
// `make run` and the end-to-end tests, and in process for tests of the whole sign-in road.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace tk::test {

inline constexpr const char* kDemoEmail = "demo@tandeko.test";
inline constexpr const char* kDemoPassword = "demo1234";
inline constexpr const char* kDemoCode = "123456";  // every e-mailed code of the stand-in

class StandinService {
public:
    // Serves HTTPS with the PEM certificate and key on 127.0.0.1:port (0: a free port). With a state file,
    // starts from what it holds (tokens, catalog and stock, the shift, invoices) and keeps it up to date.
    StandinService(const std::string& cert_pem, const std::string& key_pem, int port = 0,
                   const std::filesystem::path& state_file = {});
    ~StandinService();
    StandinService(const StandinService&) = delete;
    StandinService& operator=(const StandinService&) = delete;

    int port() const;
    std::string base() const;  // "https://127.0.0.1:<port>"
    // Adds that many generated items to the catalog ("Piña 123", "Agua 124"..., barcodes 779 and seven
    // digits), and syncs it in pages of a thousand changes: a large store for the benchmarks. Before start().
    void add_generated_items(std::size_t count);
    // Blocks until stop() (from another thread or a signal handler's thread).
    void run();
    // Serves on a thread of its own.
    void start();
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tk::test
