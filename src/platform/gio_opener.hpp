#pragma once
// The desktop's opener: GIO's default handler of a URI's scheme or a file's type; a file is revealed through
// the file manager's D-Bus interface (org.freedesktop.FileManager1), else its folder opens.
#include <functional>

#include "platform/opener.hpp"

namespace tk::platform {

class GioOpener final : public Opener {
public:
    // Hands a URI to its default handler.
    using Launcher = std::function<std::expected<void, std::string>(const std::string& uri)>;
    // How a reveal ended: true when the file manager showed the file, false when its folder was opened
    // instead (or could not be).
    using RevealDone = std::function<void(bool shown)>;

    // Both hooks are for tests; by default URIs go to GIO's default handlers and nobody is told.
    explicit GioOpener(Launcher launch = {}, RevealDone revealed = {});

    std::expected<void, std::string> open_url(std::string_view url) override;
    std::expected<void, std::string> open_path(const std::filesystem::path& path) override;
    // Asynchronous: the file manager may take seconds to start, and the caller is a window's thread. The
    // outcome comes later on the calling thread's main context; the result says only that the request is
    // under way.
    std::expected<void, std::string> reveal_path(const std::filesystem::path& path) override;

private:
    Launcher launch_;
    RevealDone revealed_;
};

}  // namespace tk::platform
