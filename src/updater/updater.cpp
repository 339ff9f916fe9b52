#include "updater/updater.hpp"

#include "gateway/upstream.hpp"
#include "updater/install.hpp"
#include "updater/manifest.hpp"
#include "updater/version.hpp"

namespace tk::updater {

namespace {

std::string status_error(const char* what, int status) {
    return std::string(what) + " answered with status " + std::to_string(status);
}

}  // namespace

bool Updater::newer(const std::string& version) const {
    auto parsed = parse_version(version);
    return parsed && compare_versions(*parsed, settings_.current_version) > 0;
}

std::expected<std::optional<Update>, std::string> Updater::check() {
    gateway::UpstreamRequest request;
    request.url = settings_.endpoint;
    request.headers.add("Accept", "application/json");
    request.timeout = settings_.timeout;
    auto response = settings_.client()->send(request);
    if (!response) return std::unexpected("the update manifest cannot be fetched: " + response.error().message);
    if (response->status == 204) return std::nullopt;
    if (response->status < 200 || response->status > 299) return std::unexpected(status_error("the update manifest", response->status));
    if (!response->body_complete) return std::unexpected(std::string("the update manifest arrived incomplete"));
    auto manifest = parse_manifest(response->body);
    if (!manifest) return std::unexpected(manifest.error());
    if (!newer(manifest->version)) return std::nullopt;
    if (!manifest->update) return std::unexpected(manifest->update.error());
    return *manifest->update;
}

std::expected<std::string, std::string> Updater::download(const Update& update, const ChunkFn& on_chunk,
                                                          const std::function<void()>& on_finished) {
    std::string package;
    gateway::UpstreamRequest request;
    request.url = update.url;
    request.stall_timeout = std::chrono::duration_cast<std::chrono::seconds>(settings_.timeout);
    request.on_body_chunk = [&](std::string_view chunk, std::optional<std::uint64_t> total) {
        package.append(chunk);
        if (on_chunk) on_chunk(chunk.size(), total);
        return true;
    };
    auto response = settings_.client()->send(request);
    if (!response) return std::unexpected("the update cannot be downloaded: " + response.error().message);
    if (response->status < 200 || response->status > 299) return std::unexpected(status_error("the update download", response->status));
    if (!response->body_complete) return std::unexpected(std::string("the update download broke off"));
    if (on_finished) on_finished();
    return package;
}

std::expected<void, std::string> Updater::verify(const Update& update, const std::string& package) const {
    auto comment = verify_signature(settings_.public_key, update.signature, package);
    if (!comment) return std::unexpected(comment.error());
    auto signed_version = trusted_comment_version(*comment);
    if (settings_.require_signed_version) {
        if (!signed_version) return std::unexpected(std::string("the update signature names no version"));
        if (*signed_version != update.version)
            return std::unexpected("the update signature is for version " + *signed_version + ", not " + update.version);
    }
    // An older package signed for its own version is no update: never go back.
    if (!newer(signed_version.value_or(update.version)))
        return std::unexpected("the update's version " + signed_version.value_or(update.version) +
                               " is not newer than the running one");
    return {};
}

std::expected<void, std::string> Updater::install(const Update& update, const std::string& package) {
    if (auto verified = verify(update, package); !verified) return verified;
    return replace_executable(settings_.executable, package);
}

}  // namespace tk::updater
