#pragma once
// The system opener: URLs and files to their default handler, files revealed in the file manager.
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tk::platform {

class Opener {
public:
    virtual ~Opener() = default;
    virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
    virtual std::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;
    virtual std::expected<void, std::string> reveal_path(const std::filesystem::path& path) = 0;
};

// Records what it was asked to open; tests can make it refuse.
class RecordingOpener final : public Opener {
public:
    std::expected<void, std::string> open_url(std::string_view url) override;
    std::expected<void, std::string> open_path(const std::filesystem::path& path) override;
    std::expected<void, std::string> reveal_path(const std::filesystem::path& path) override;

    void set_refusing(bool refusing);
    std::vector<std::string> opened() const;  // "url:", "path:" or "reveal:" + the text, in order

private:
    std::expected<void, std::string> record(std::string entry);
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    bool refusing_ = false;
};

}  // namespace tk::platform
