#pragma once
// Downloads: documents fetched through the router, and the webview's own downloads.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "platform/app.hpp"

namespace tk::windows {

// The webview downloads in progress: the download's URL to the file path chosen for it.
struct Downloads {
    std::mutex mutex;
    std::map<std::string, std::filesystem::path> paths;
};

// Fetches an own "/api/backend/" document through the router, saves it in the cache folder and opens it.
// Runs as a runtime task. Not part of this build yet: the downloads piece fills it in; until then a
// document request opens nothing.
void download_document(platform::App& app, const std::string& url);

// The download hook of app windows. Not part of this build yet (the downloads piece fills it in): until
// then every webview download is refused, so nothing is written to disk unchosen.
bool on_download(platform::App& app, platform::Window& window, platform::DownloadEvent& event);

}  // namespace tk::windows
