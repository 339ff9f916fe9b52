#pragma once
// Downloads: documents fetched through the router, and the webview's own downloads. Neither ever writes
// over a file that is there: a free numbered name is taken instead.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/app.hpp"

namespace tk::windows {

// The webview downloads in progress: the download's URL to the file path chosen for it.
struct Downloads {
    std::mutex mutex;
    std::map<std::string, std::filesystem::path> paths;
};

inline constexpr std::string_view kDefaultDownloadName = "descarga";
inline constexpr std::string_view kDefaultDocumentName = "documento.pdf";
inline constexpr int kLastNumberedName = 999;
// The longest file name, in bytes, when the file system does not say.
inline constexpr std::size_t kFileNameLimit = 255;

// The stem and the extension of a file name: the extension runs from the last "." on (dot included); a
// name without a dot, or whose last dot is its first character, is all stem.
std::pair<std::string_view, std::string_view> split_file_name(std::string_view name);

// The first free path among folder/name and folder/"stem (n)extension" for n = 1 to 999; nullopt when all
// are taken. A name longer than the file system allows has its stem shortened, at a character boundary,
// so that it fits with its number and its extension. Anything at a path, a dangling link included, makes it taken, as does `taken` saying so
// (a path a download in progress is heading for).
std::optional<std::filesystem::path> unique_path(const std::filesystem::path& folder, std::string_view name,
                                                 const std::function<bool(const std::filesystem::path&)>& taken = {});

// The file name a Content-Disposition value gives (a quoted string or a token for "filename", UTF-8 in any
// case for "filename*"), cleaned of path separators, control characters, invisible format characters
// (zero-width, bidirectional) and leading dots; nullopt when the value names no usable file.
std::optional<std::string> content_disposition_name(std::optional<std::string_view> value);

// Writes the bytes to a new file at the first free name of unique_path, created exclusively: a file made
// there in the meantime (another download of the same name) is never written over, the next name is taken.
std::expected<std::filesystem::path, std::string> write_new_file(const std::filesystem::path& folder,
                                                                 std::string_view name, std::string_view bytes);

// Fetches an own "/api/backend/" document through the router, saves it in the cache's "documents" folder
// under the answer's name and opens it with its default application. Runs as a runtime task; every failure
// ends it silently.
void download_document(platform::App& app, const std::string& url);

// The download hook of app windows: a requested download goes to a free name in the Downloads folder; a
// finished one is revealed in the file manager. Returns whether the download goes on.
bool on_download(platform::App& app, platform::Window& window, platform::DownloadEvent& event);

}  // namespace tk::windows
