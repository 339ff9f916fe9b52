/*
 * Works out the application's folders from the environment, or under a given root, and hands them
 * out through getters. The factories fill optional paths once; a folder that could not be worked
 * out stays empty and turns into an error when its getter is called. Nothing here creates a
 * folder.
 */
#include "platform/paths.hpp"

#include <cstdlib>
#include <fstream>

namespace tk::platform {

namespace fs = std::filesystem;

namespace {

// An empty variable counts as unset: its first character is the terminator, not a slash.
std::optional<fs::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    // The XDG rules ignore relative paths.
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

// An absolute value in the variable wins and needs no home; otherwise the fallback is joined to
// home, so HOME=/home/u and ".cache" give /home/u/.cache.
std::optional<fs::path> base_dir(const char* variable, const std::optional<fs::path>& home, const char* fallback) {
    if (auto value = env_path(variable)) return value;
    if (home) return *home / fallback;
    return std::nullopt;
}

// XDG_DOWNLOAD_DIR from user-dirs.dirs, else ~/Downloads.
std::optional<fs::path> downloads(const std::optional<fs::path>& home, const std::optional<fs::path>& config_home) {
    if (!home) return std::nullopt;
    if (config_home) {
        std::ifstream in(*config_home / "user-dirs.dirs");
        std::string line;
        // A file that cannot be opened yields no lines, and an unusable value is passed over, so
        // both end at the default.
        while (std::getline(in, line)) {
            const std::string key = "XDG_DOWNLOAD_DIR=\"";
            if (!line.starts_with(key) || line.back() != '"') continue;
            std::string value = line.substr(key.size(), line.size() - key.size() - 1);
            // "$HOME/" is six characters, so "$HOME/Files" leaves "Files". The slash has to go
            // too, since joining an absolute path would replace home instead of extending it.
            if (value.starts_with("$HOME/")) return *home / value.substr(6);
            if (value.starts_with("/")) return fs::path(value);
        }
    }
    return *home / "Downloads";
}

}  // namespace

AppPaths AppPaths::from_environment(const std::string& identifier) {
    AppPaths paths;
    auto home = env_path("HOME");
    auto data = base_dir("XDG_DATA_HOME", home, ".local/share");
    auto cache = base_dir("XDG_CACHE_HOME", home, ".cache");
    auto state = base_dir("XDG_STATE_HOME", home, ".local/state");
    auto config = base_dir("XDG_CONFIG_HOME", home, ".config");
    if (data) paths.data_ = *data / identifier;
    if (cache) paths.cache_ = *cache / identifier;
    if (state) paths.log_ = *state / identifier;
    if (config) paths.config_ = *config / identifier;
    paths.downloads_ = downloads(home, config);
    paths.runtime_ = env_path("XDG_RUNTIME_DIR");
    // The runtime variable's folder is used without the identifier, unlike the cache fallback, so
    // what is put there needs its own distinct name.
    if (!paths.runtime_) paths.runtime_ = paths.cache_;
    return paths;
}

AppPaths AppPaths::under(const fs::path& root, const std::string& identifier) {
    AppPaths paths;
    paths.data_ = root / "data" / identifier;
    paths.cache_ = root / "cache" / identifier;
    paths.log_ = root / "state" / identifier;
    paths.config_ = root / "config" / identifier;
    paths.downloads_ = root / "Downloads";
    paths.runtime_ = root / "run";
    return paths;
}

AppPaths::PathResult AppPaths::found(const std::optional<fs::path>& path, const char* what) {
    if (!path) return std::unexpected(std::string("the ") + what + " folder cannot be resolved (HOME is not set)");
    return *path;
}

AppPaths::PathResult AppPaths::data_dir() const { return found(data_, "data"); }
AppPaths::PathResult AppPaths::cache_dir() const { return found(cache_, "cache"); }
AppPaths::PathResult AppPaths::log_dir() const { return found(log_, "log"); }
AppPaths::PathResult AppPaths::config_dir() const { return found(config_, "config"); }
AppPaths::PathResult AppPaths::downloads_dir() const { return found(downloads_, "Downloads"); }
AppPaths::PathResult AppPaths::runtime_dir() const { return found(runtime_, "runtime"); }

}  // namespace tk::platform
