/*
 * Reads a file in pieces of up to 16384 bytes until read returns 0, so no size has to be known
 * beforehand.
 */
#include "printing/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tk::printing {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char buffer[16384];
    for (;;) {
        auto n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A folder can be opened but not read and ends here; bytes already read are dropped.
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}  // namespace tk::printing
