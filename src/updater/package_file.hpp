#pragma once
// A new file beside the executable, "." + its name + ".update-" + random hex: where a download is written
// and a previous executable is put back from. It is created exclusively (never over another file) with
// mode 0600 and removed when the object goes, unless it has been renamed into place.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tk::updater {

class PackageFile {
public:
    PackageFile() = default;  // no file
    static std::expected<PackageFile, std::string> create(const std::filesystem::path& executable);
    PackageFile(PackageFile&& other) noexcept;
    PackageFile& operator=(PackageFile&& other) noexcept;
    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;
    ~PackageFile();

    std::expected<void, std::string> append(std::string_view bytes);
    // Calls fn with the whole content, read back from the file, piece by piece.
    std::expected<void, std::string> read(const std::function<void(std::string_view)>& fn) const;
    // The first bytes of the file (fewer when it is shorter).
    std::expected<std::string, std::string> head(std::size_t length) const;
    // Gives the file the mode, flushes it to disk and renames it over the target in one step; the file is
    // then no longer this object's to remove.
    std::expected<void, std::string> rename_over(const std::filesystem::path& target, unsigned mode);

    bool empty() const { return fd_ < 0; }
    const std::filesystem::path& path() const { return path_; }
    std::uint64_t size() const { return size_; }

private:
    void drop();
    int fd_ = -1;
    std::filesystem::path path_;
    std::uint64_t size_ = 0;
};

// Calls fn with the whole content of an open file, piece by piece, from its start; stops at fn's first
// failure. The error names what is read.
std::expected<void, std::string> read_pieces(int fd, const std::string& what,
                                             const std::function<std::expected<void, std::string>(std::string_view)>& fn);

// The name's prefix of such files beside the executable.
std::string update_file_prefix(const std::filesystem::path& executable);
// "the program's folder F cannot be written: " + the error.
std::string folder_error(const std::filesystem::path& folder, int error);

}  // namespace tk::updater
