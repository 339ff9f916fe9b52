#pragma once
// The stand-in's update host, on an HTTPS address of its own: the manifest at
// "/descargas/desktop/latest.json" and the packages beside it, read from a folder at each request, so a
// build published into the folder (see README.md) is offered at once. Without a "latest.json" there, the
// manifest announces the version the stand-in was built with and no package: no newer version.
#include <filesystem>
#include <memory>
#include <string>

namespace tk::test {

inline constexpr const char* kUpdatePath = "/descargas/desktop/";

class StandinUpdates {
public:
    // Serves the folder's files with the PEM certificate and key on 127.0.0.1:port (0: a free port).
    StandinUpdates(const std::string& cert_pem, const std::string& key_pem, std::filesystem::path folder, int port = 0);
    ~StandinUpdates();
    StandinUpdates(const StandinUpdates&) = delete;
    StandinUpdates& operator=(const StandinUpdates&) = delete;

    int port() const;
    std::string manifest_url() const;  // "https://127.0.0.1:<port>/descargas/desktop/latest.json"
    // Serves on a thread of its own until stop().
    void start();
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The manifest served while none is published.
std::string default_manifest();

}  // namespace tk::test
