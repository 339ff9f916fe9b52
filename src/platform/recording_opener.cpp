/*
 * Logs each request as a prefixed string instead of opening anything. The three open calls go
 * through record, which shares one mutex with the switch and the reader.
 */
#include "platform/opener.hpp"

namespace tk::platform {

std::expected<void, std::string> RecordingOpener::record(std::string entry) {
    std::lock_guard guard(mutex_);
    // The check comes before the append, so a refused request leaves no entry.
    if (refusing_) return std::unexpected(std::string("no application can open it"));
    opened_.push_back(std::move(entry));
    return {};
}

std::expected<void, std::string> RecordingOpener::open_url(std::string_view url) {
    return record("url:" + std::string(url));
}

std::expected<void, std::string> RecordingOpener::open_path(const std::filesystem::path& path) {
    return record("path:" + path.string());
}

std::expected<void, std::string> RecordingOpener::reveal_path(const std::filesystem::path& path) {
    return record("reveal:" + path.string());
}

void RecordingOpener::set_refusing(bool refusing) {
    std::lock_guard guard(mutex_);
    refusing_ = refusing;
}

std::vector<std::string> RecordingOpener::opened() const {
    std::lock_guard guard(mutex_);
    // Copied while the lock is held, so the caller's list does not change with later requests.
    return opened_;
}

}  // namespace tk::platform
