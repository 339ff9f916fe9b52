#pragma once
// The self-updater: checks the manifest, downloads the package for this platform, verifies its signature
// and replaces the running executable. The update flow sees it through UpdaterApi, so that its tests can
// stand in for it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "context/context.hpp"
#include "updater/minisign.hpp"
#include "updater/update.hpp"

namespace tk::gateway {
class UpstreamClient;
}

namespace tk::updater {

// Length of one chunk received, and the download's announced length when there is one.
using ChunkFn = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

class UpdaterApi {
public:
    virtual ~UpdaterApi() = default;
    // An update newer than the running version, none, or the failure's text.
    virtual std::expected<std::optional<Update>, std::string> check() = 0;
    // The package's bytes; on_chunk after every chunk, on_finished once the last one has arrived.
    virtual std::expected<std::string, std::string> download(const Update& update, const ChunkFn& on_chunk,
                                                             const std::function<void()>& on_finished) = 0;
    // Verifies the package and, only when it holds, puts it in place of the running executable.
    virtual std::expected<void, std::string> install(const Update& update, const std::string& package) = 0;
};

struct UpdaterSettings {
    std::string endpoint;  // HTTPS URL of the manifest
    PublicKey public_key;
    std::chrono::milliseconds timeout{10000};  // of the manifest request; a download fails after as long without data
    bool require_signed_version = true;
    context::Semver current_version;
    std::filesystem::path executable;  // the file to replace
    // The program's upstream client, taken at each call (its settings: built-in roots, proxy).
    std::function<std::shared_ptr<gateway::UpstreamClient>()> client;
};

class Updater final : public UpdaterApi {
public:
    explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}
    std::expected<std::optional<Update>, std::string> check() override;
    std::expected<std::string, std::string> download(const Update& update, const ChunkFn& on_chunk,
                                                     const std::function<void()>& on_finished) override;
    std::expected<void, std::string> install(const Update& update, const std::string& package) override;

    // Only the verification, no file is touched.
    std::expected<void, std::string> verify(const Update& update, const std::string& package) const;
    const UpdaterSettings& settings() const { return settings_; }

private:
    bool newer(const std::string& version) const;
    UpdaterSettings settings_;
};

}  // namespace tk::updater
