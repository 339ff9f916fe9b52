/*
 * Carries an update from the manifest to the replaced executable. check fetches the manifest and
 * offers a version only when it is newer than the running one; download and install both begin
 * with verify_announcement, so neither relies on the other having run. The package travels as a
 * PackageFile, which deletes itself on each failing path until replace_executable takes it. A
 * successful install leaves the replaced executable in previous_, which put_back_previous needs.
 * Failures are returned as texts.
 */
#include "updater/updater.hpp"

#include "server/upstream.hpp"
#include "updater/install.hpp"
#include "updater/manifest.hpp"
#include "updater/verify.hpp"
#include "updater/version.hpp"

namespace tk::updater {

namespace {

std::string status_error(const char* what, int status) {
    return std::string(what) + " answered with status " + std::to_string(status);
}

std::string too_large(const char* what, std::uint64_t limit) {
    return std::string(what) + " is larger than " + std::to_string(limit) + " bytes";
}

// Whole seconds, rounded down: 1999 ms gives "1".
std::string seconds(std::chrono::milliseconds duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

}  // namespace

// A version that cannot be parsed counts as not newer, so it is never offered or installed. An
// equal version is not newer either.
bool Updater::newer(const std::string& version) const {
    auto parsed = parse_version(version);
    return parsed && compare_versions(*parsed, settings_.current_version) > 0;
}

std::expected<std::optional<Update>, std::string> Updater::check() {
    // An update that cannot be installed is not offered, nor is anything fetched for it.
    if (auto writable = check_folder_writable(settings_.executable); !writable) return std::unexpected(writable.error());
    server::UpstreamRequest request;
    request.url = settings_.endpoint;
    request.headers.add("Accept", "application/json");
    request.timeout = settings_.timeout;
    request.connect_timeout = settings_.connect_timeout;
    request.max_body_bytes = settings_.max_manifest_bytes;
    auto response = settings_.client()->send(request);
    if (!response) return std::unexpected("the update manifest cannot be fetched: " + response.error().message);
    if (response->status == 204) return std::nullopt;
    if (response->status < 200 || response->status > 299) return std::unexpected(status_error("the update manifest", response->status));
    if (response->body_too_large) return std::unexpected(too_large("the update manifest", settings_.max_manifest_bytes));
    if (!response->body_complete) return std::unexpected(std::string("the update manifest arrived incomplete"));
    auto manifest = parse_manifest(response->body);
    if (!manifest) return std::unexpected(manifest.error());
    // Asked before the manifest's update part is looked at: when the version is not newer, an
    // error in that part does not matter and the answer is simply no update.
    if (!newer(manifest->version)) return std::nullopt;
    if (!manifest->update) return std::unexpected(manifest->update.error());
    return *manifest->update;
}

std::expected<Signature, std::string> Updater::verify_announcement(const Update& update) const {
    auto signature = updater::verify_announcement(
        settings_.public_key, update,
        SignatureRules{.platform = kPlatform, .require_signed_version = settings_.require_signed_version});
    if (!signature) return signature;
    // An older package signed for its own version is no update: never go back.
    auto version = trusted_comment_version(signature->trusted_comment).value_or(update.version);
    // When the signature names no version, which gets this far only with require_signed_version
    // off, the announced version is compared instead.
    if (!newer(version)) return std::unexpected("the update's version " + version + " is not newer than the running one");
    return signature;
}

std::expected<PackageFile, std::string> Updater::download(const Update& update, std::chrono::milliseconds time_limit,
                                                          const ChunkFn& on_chunk,
                                                          const std::function<void()>& on_finished) {
    if (auto announced = verify_announcement(update); !announced) return std::unexpected(announced.error());
    // Runs before create, while the new file does not exist yet, so the cleanup cannot meet it.
    remove_stale_update_files(settings_.executable);
    auto file = PackageFile::create(settings_.executable);
    if (!file) return std::unexpected(file.error());

    server::UpstreamRequest request;
    request.url = update.url;
    // Two limits apply: time_limit bounds the whole download, while settings_.timeout bounds only
    // a pause without data. A slow download that keeps moving may therefore take longer than
    // settings_.timeout.
    request.timeout = time_limit;
    request.connect_timeout = settings_.connect_timeout;
    request.stall_timeout = std::chrono::duration_cast<std::chrono::seconds>(settings_.timeout);
    request.max_body_bytes = settings_.max_package_bytes;
    std::string failure;  // of this side: the file, or the progress report
    request.on_body_chunk = [&](std::string_view chunk, std::optional<std::uint64_t> total) {
        // Neither a failed write nor an exception from on_chunk may pass through the client's
        // code, so both become a text in failure and a false return. The chunk is written before
        // it is reported, so progress never counts bytes that are not in the file.
        try {
            if (auto written = file->append(chunk); !written) {
                failure = written.error();
                return false;
            }
            if (on_chunk) on_chunk(chunk.size(), total);
            return true;
        } catch (const std::exception& error) {
            failure = std::string("the update download failed: ") + error.what();
            return false;
        } catch (...) {
            failure = "the update download failed";
            return false;
        }
    };
    auto response = settings_.client()->send(request);
    // Checked before the response: once this side has refused a chunk, whatever the client reports
    // is only a consequence, and the first cause would be lost.
    if (!failure.empty()) return std::unexpected(failure);
    if (!response) return std::unexpected("the update cannot be downloaded: " + response.error().message);
    if (response->status < 200 || response->status > 299) return std::unexpected(status_error("the update download", response->status));
    if (response->body_too_large) return std::unexpected(too_large("the update package", settings_.max_package_bytes));
    if (!response->body_complete) {
        if (response->timed_out)
            return std::unexpected("the update download took too long (more than " + seconds(time_limit) + " s in all, or " +
                                   seconds(settings_.timeout) + " s without data)");
        return std::unexpected(std::string("the update download broke off"));
    }
    if (on_finished) on_finished();
    // The file is handed over only here. On each earlier return the local object is destroyed and
    // takes the partial download with it.
    return std::move(*file);
}

std::expected<void, std::string> Updater::install(const Update& update, PackageFile package) {
    auto signature = verify_announcement(update);
    if (!signature) return std::unexpected(signature.error());
    Blake2b512 digest;
    // The digest is taken from the file as read back, not from the chunks as they arrived, so it
    // covers what will really be put in place. Its check, and the one for this machine, must come
    // before replace_executable, as nothing has been changed up to there and a refused package is
    // just deleted.
    if (auto read = package.read([&](std::string_view bytes) { digest.update(bytes); }); !read) return read;
    if (auto matches = verify_digest(settings_.public_key, *signature, digest.finish()); !matches) return matches;
    if (auto program = check_program_for_this_machine(package); !program) return program;
    auto previous = replace_executable(settings_.executable, std::move(package));
    if (!previous) return std::unexpected(previous.error());
    // Set only after a successful replacement; a failed install leaves an earlier value as it was.
    previous_ = std::move(*previous);
    return {};
}

std::expected<void, std::string> Updater::put_back_previous() {
    auto put = previous_.put_back(settings_.executable);
    // Cleared only on success, so that after a failure the previous executable is still held and
    // the call can be repeated.
    if (put) previous_ = PreviousExecutable();
    return put;
}

}  // namespace tk::updater
