#pragma once
// The application's folders, after the XDG base directories and the application identifier.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tk::platform {

class AppPaths {
public:
    // Reads HOME and the XDG_* variables once.
    static AppPaths from_environment(const std::string& identifier);
    // Every folder under one root (tests).
    static AppPaths under(const std::filesystem::path& root, const std::string& identifier);

    using PathResult = std::expected<std::filesystem::path, std::string>;
    PathResult data_dir() const;       // $XDG_DATA_HOME/<identifier>
    PathResult cache_dir() const;      // $XDG_CACHE_HOME/<identifier>
    PathResult log_dir() const;        // $XDG_STATE_HOME/<identifier>
    PathResult config_dir() const;     // $XDG_CONFIG_HOME/<identifier>
    PathResult downloads_dir() const;  // the user's Downloads folder
    PathResult runtime_dir() const;    // $XDG_RUNTIME_DIR, else the cache folder

private:
    static PathResult found(const std::optional<std::filesystem::path>& path, const char* what);
    std::optional<std::filesystem::path> data_, cache_, log_, config_, downloads_, runtime_;
};

}  // namespace tk::platform
