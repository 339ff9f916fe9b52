#include "windows/downloads.hpp"

namespace tk::windows {

void download_document(platform::App&, const std::string&) {}

bool on_download(platform::App&, platform::Window&, platform::DownloadEvent&) { return false; }

}  // namespace tk::windows
