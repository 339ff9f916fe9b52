/*
 * Creates a randomly named file beside an executable, fills it, reads it back and renames it over
 * a target. An open descriptor in fd_ marks ownership: while it is set, drop closes and unlinks
 * the file, so a caller that gives up halfway has nothing to clean up. A move or a successful
 * rename_over sets it to -1, and the destructor then leaves the disk alone. The order is create,
 * append until the content is complete, read or head to inspect it, then rename_over.
 */
#include "updater/package_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/random.hpp"
#include "base/text.hpp"

namespace tk::updater {

namespace {

std::string write_error(int error) { return "the update cannot be written: " + std::string(std::strerror(error)); }

// Flushes the folder's entries: a rename is on disk only once its folder is.
bool sync_folder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

}  // namespace

std::string update_file_prefix(const std::filesystem::path& executable) {
    return "." + executable.filename().string() + ".update-";
}

std::string folder_error(const std::filesystem::path& folder, int error) {
    return "the program's folder " + folder.string() + " cannot be written: " + std::strerror(error);
}

std::expected<PackageFile, std::string> PackageFile::create(const std::filesystem::path& executable) {
    auto folder = executable.parent_path();
    PackageFile file;
    // Six random bytes give twelve hex digits. Only a name that already exists leads to another
    // try, at most eight in all; any other error, such as a folder without write permission, would
    // come back for each name and ends the loop at once.
    for (int attempt = 0; attempt < 8 && file.fd_ < 0; ++attempt) {
        auto suffix = base::random_bytes(6);
        if (!suffix) return std::unexpected(std::string("no random bytes for the update's file name"));
        file.path_ = folder / (update_file_prefix(executable) + base::hex_lower(*suffix));
        // O_EXCL makes the call fail on an existing name, so a set fd_ proves that the file is
        // this object's own. While fd_ is negative, path_ may name someone else's file, and drop
        // must not unlink it.
        file.fd_ = ::open(file.path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (file.fd_ < 0 && errno != EEXIST) return std::unexpected(folder_error(folder, errno));
    }
    if (file.fd_ < 0) return std::unexpected(folder_error(folder, EEXIST));
    return file;
}

PackageFile::PackageFile(PackageFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), size_(other.size_) {}

PackageFile& PackageFile::operator=(PackageFile&& other) noexcept {
    // Without this test a self-assignment would close and unlink the very file it is meant to
    // keep.
    if (this != &other) {
        drop();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        size_ = other.size_;
    }
    return *this;
}

PackageFile::~PackageFile() { drop(); }

void PackageFile::drop() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(path_.c_str());
    fd_ = -1;
}

std::expected<void, std::string> PackageFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        auto written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        // A write may take only part of the bytes: of 10 bytes with 4 taken, the loop goes on with
        // the remaining 6, and size_ counts what was really written. A write of zero sets no
        // errno, so it is reported as a full disk instead of being tried forever.
        if (written <= 0) return std::unexpected(write_error(written < 0 ? errno : ENOSPC));
        bytes.remove_prefix(static_cast<std::size_t>(written));
        size_ += static_cast<std::uint64_t>(written);
    }
    return {};
}

std::expected<void, std::string> read_pieces(int fd, const std::string& what,
                                             const std::function<std::expected<void, std::string>(std::string_view)>& fn) {
    std::string buffer(1 << 16, '\0');
    for (off_t offset = 0;;) {
        // pread takes its own offset and leaves the descriptor's position alone, so reading does
        // not move the place where append goes on. The buffer is reused for the next piece: fn
        // must copy what it wants to keep.
        auto got = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(what + " cannot be read: " + std::strerror(errno));
        if (got == 0) return {};
        if (auto taken = fn(std::string_view(buffer.data(), static_cast<std::size_t>(got))); !taken) return taken;
        offset += got;
    }
}

std::expected<void, std::string> PackageFile::read(const std::function<void(std::string_view)>& fn) const {
    return read_pieces(fd_, "the update", [&](std::string_view piece) -> std::expected<void, std::string> {
        fn(piece);
        return {};
    });
}

std::expected<std::string, std::string> PackageFile::head(std::size_t length) const {
    std::string bytes(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        auto got = ::pread(fd_, bytes.data() + done, length - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected("the update cannot be read back: " + std::string(std::strerror(errno)));
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

std::expected<void, std::string> PackageFile::rename_over(const std::filesystem::path& target, unsigned mode) {
    // Mode and content are flushed before the rename, so that the target's name does not come to
    // stand for a file whose bytes are not yet on disk. If one of the three steps fails, fd_ stays
    // open and the destructor still removes the file under its first name.
    if (::fchmod(fd_, mode) != 0)
        return std::unexpected("the update's permissions cannot be set: " + std::string(std::strerror(errno)));
    if (::fsync(fd_) != 0) return std::unexpected(write_error(errno));
    if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(folder_error(target.parent_path(), errno));
    ::close(std::exchange(fd_, -1));
    // Until the folder is flushed, a power cut can bring the old file back. The rename has happened
    // either way, so a folder that cannot be flushed does not make it a failure.
    sync_folder(target.parent_path());
    return {};
}

}  // namespace tk::updater
