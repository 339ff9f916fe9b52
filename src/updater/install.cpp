#include "updater/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/random.hpp"
#include "base/text.hpp"

namespace tk::updater {

namespace {

// Takes the error number as an argument, so a caller can save errno before a clean-up call changes
// it.
std::string folder_error(const std::filesystem::path& folder, int error) {
    return "the program's folder " + folder.string() + " cannot be written: " + std::strerror(error);
}

}  // namespace

// Builds the new program file under a temporary name and swaps it in only when it is complete.
// Once that file exists, each failure path removes it before returning a message.
std::expected<void, std::string> replace_executable(const std::filesystem::path& executable, std::string_view bytes) {
    struct stat info {};
    if (::stat(executable.c_str(), &info) != 0)
        return std::unexpected("the program's file " + executable.string() + " cannot be read: " + std::strerror(errno));
    // The same folder keeps both names on one file system, which rename needs.
    auto folder = executable.parent_path();

    std::filesystem::path temporary;
    int fd = -1;
    // Only a name already taken leads to another try, with a fresh suffix; any other open error
    // ends at once.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        auto suffix = base::random_bytes(6);
        if (!suffix) return std::unexpected(std::string("no random bytes for the update's file name"));
        temporary = folder / ("." + executable.filename().string() + ".update-" + base::hex_lower(*suffix));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) return std::unexpected(folder_error(folder, errno));
    }
    if (fd < 0) return std::unexpected(folder_error(folder, EEXIST));

    // Callers build the message from errno before this runs, so close and unlink cannot change the
    // reported reason.
    auto fail = [&](std::string message) -> std::expected<void, std::string> {
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(std::move(message));
    };
    // A write may take only part: if 4096 of 10000 bytes go through, the next one starts at offset
    // 4096. An interrupted write is repeated from the same place.
    for (std::size_t done = 0; done < bytes.size();) {
        auto written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return fail("the update cannot be written: " + std::string(std::strerror(errno)));
        done += static_cast<std::size_t>(written);
    }
    // Set through fchmod because the mode given to open is reduced by the umask. The mask drops
    // the file type bits: 0100755 becomes 0755.
    if (::fchmod(fd, info.st_mode & 07777) != 0)
        return fail("the update's permissions cannot be set: " + std::string(std::strerror(errno)));
    // Must precede the rename, or a crash could leave the program's name on data that never
    // reached the disk.
    if (::fsync(fd) != 0) return fail("the update cannot be written: " + std::string(std::strerror(errno)));
    // Does not go through fail, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        ::unlink(temporary.c_str());
        return std::unexpected("the update cannot be written: " + std::string(std::strerror(errno)));
    }
    if (::rename(temporary.c_str(), executable.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(folder_error(folder, error));
    }
    return {};
}

}  // namespace tk::updater
