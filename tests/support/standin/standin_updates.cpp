/*
 * Serves the files of one folder over HTTPS through a single GET route under kUpdatePath. The
 * constructor builds the server, registers the route and binds the port, so port() and
 * manifest_url() can be used before start(). start() runs the blocking accept loop on a thread,
 * which stop() ends and the destructor joins.
 */
#include "support/standin/standin_updates.hpp"

#include <httplib.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "support/standin/standin_tls.hpp"

namespace tk::test {

struct StandinUpdates::Impl {
    std::unique_ptr<httplib::SSLServer> server;
    std::filesystem::path folder;
    int port = 0;
    std::thread thread;
};

std::string default_manifest() {
    return nlohmann::json{{"version", TK_STANDIN_VERSION}, {"notes", ""}, {"platforms", nlohmann::json::object()}}.dump();
}

namespace {

std::optional<std::string> read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

StandinUpdates::StandinUpdates(const std::string& cert_pem, const std::string& key_pem, std::filesystem::path folder,
                               int port)
    : impl_(std::make_unique<Impl>()) {
    impl_->server = make_ssl_server(cert_pem, key_pem);
    impl_->folder = std::move(folder);
    // One file name of the folder, no other path.
    impl_->server->Get(std::string(kUpdatePath) + "([A-Za-z0-9._-]+)", [this](const httplib::Request& req, httplib::Response& res) {
        std::string name = req.matches[1];
        // The route's pattern also matches names that begin with a dot, such as "..". These are
        // not looked up in the folder and end as a 404.
        auto bytes = name.starts_with(".") ? std::nullopt : read_whole(impl_->folder / name);
        // The folder's own manifest wins; the built-in one steps in only when that file cannot be
        // opened.
        if (!bytes && name == "latest.json") bytes = default_manifest();
        if (!bytes) {
            res.status = 404;
            return res.set_content(R"({"error":"not published"})", "application/json");
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(*bytes, name.ends_with(".json") ? "application/json" : "application/octet-stream");
    });
    // A failed bind comes out as -1 here, so the one check below covers both a fixed and a free
    // port.
    impl_->port = port == 0 ? impl_->server->bind_to_any_port("127.0.0.1")
                            : (impl_->server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (impl_->port <= 0) throw std::runtime_error("stand-in updates: cannot listen on 127.0.0.1:" + std::to_string(port));
}

StandinUpdates::~StandinUpdates() {
    // The accept loop has to be told to end before the join, which would otherwise keep waiting
    // for it. Without a start() there is no thread to join.
    stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

int StandinUpdates::port() const { return impl_->port; }

std::string StandinUpdates::manifest_url() const {
    return "https://127.0.0.1:" + std::to_string(impl_->port) + kUpdatePath + "latest.json";
}

void StandinUpdates::start() {
    impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
}

void StandinUpdates::stop() { impl_->server->stop(); }

}  // namespace tk::test
