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
#include "updater/install.hpp"
#include "updater/minisign.hpp"
#include "updater/package_file.hpp"
#include "updater/update.hpp"

namespace tk::server {
class UpstreamClient;
}

namespace tk::updater {

// Length of one chunk received, and the download's announced length when there is one.
using ChunkFn = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

class UpdaterApi {
public:
    virtual ~UpdaterApi() = default;
    // An update newer than the running version, none, or the failure's text. A folder of the executable
    // that cannot be written is a failure, found before anything is fetched.
    virtual std::expected<std::optional<Update>, std::string> check() = 0;
    // The package, in its file beside the executable; on_chunk after every chunk, on_finished once the
    // last one has arrived. Fails when the whole download takes longer than time_limit.
    virtual std::expected<PackageFile, std::string> download(const Update& update, std::chrono::milliseconds time_limit,
                                                             const ChunkFn& on_chunk,
                                                             const std::function<void()>& on_finished) = 0;
    // Verifies the package and, only when it holds, puts it in place of the running executable.
    virtual std::expected<void, std::string> install(const Update& update, PackageFile package) = 0;
    // After an install whose new executable could not be started: the replaced one goes back in its place.
    virtual std::expected<void, std::string> put_back_previous() = 0;
};

inline constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{512} << 20;

struct UpdaterSettings {
    std::string endpoint;  // HTTPS URL of the manifest
    PublicKey public_key;
    // The whole manifest request; a download fails after as long without data, or when it cannot connect
    // within connect_timeout.
    std::chrono::milliseconds timeout{10000};
    std::chrono::milliseconds connect_timeout{10000};
    std::uint64_t max_manifest_bytes = kMaxManifestBytes;
    std::uint64_t max_package_bytes = kMaxPackageBytes;
    bool require_signed_version = true;
    context::Semver current_version;
    std::filesystem::path executable;  // the file to replace
    // The program's upstream client, taken at each call (its settings: built-in roots, proxy).
    std::function<std::shared_ptr<server::UpstreamClient>()> client;
};

class Updater final : public UpdaterApi {
public:
    explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}
    std::expected<std::optional<Update>, std::string> check() override;
    // The signature is checked as far as it can be without the package before anything is fetched.
    std::expected<PackageFile, std::string> download(const Update& update, std::chrono::milliseconds time_limit,
                                                     const ChunkFn& on_chunk,
                                                     const std::function<void()>& on_finished) override;
    std::expected<void, std::string> install(const Update& update, PackageFile package) override;
    std::expected<void, std::string> put_back_previous() override;

    const UpdaterSettings& settings() const { return settings_; }

private:
    bool newer(const std::string& version) const;
    // The signature's checks that need no package, and that its version is newer than the running one.
    std::expected<Signature, std::string> verify_announcement(const Update& update) const;
    UpdaterSettings settings_;
    PreviousExecutable previous_;
};

}  // namespace tk::updater
