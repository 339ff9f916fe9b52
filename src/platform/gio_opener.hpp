#pragma once
// The desktop's opener: GIO's default handler of a URI's scheme or a file's type; a file is revealed through
// the file manager's D-Bus interface (org.freedesktop.FileManager1), else its folder opens.
#include "platform/opener.hpp"

namespace tk::platform {

class GioOpener final : public Opener {
public:
    std::expected<void, std::string> open_url(std::string_view url) override;
    std::expected<void, std::string> open_path(const std::filesystem::path& path) override;
    std::expected<void, std::string> reveal_path(const std::filesystem::path& path) override;
};

}  // namespace tk::platform
