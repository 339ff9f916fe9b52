/*
 * Appends one timestamped line per call, opening and closing the file each time; any failure just
 * loses the line.
 */
#include "app/startup_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/time.hpp"

namespace tk::app {

void append_startup_log(const platform::App& app, std::string_view message) {
    auto folder = app.paths().log_dir();
    if (!folder) return;
    std::error_code ignored;
    std::filesystem::create_directories(*folder, ignored);
    auto file = *folder / "startup.log";
    auto size = std::filesystem::file_size(file, ignored);
    // A missing file sets the error code and skips the removal. A size of exactly 262144 is kept;
    // 262145 starts a new file.
    if (!ignored && size > kStartupLogLimit) std::filesystem::remove(file, ignored);

    std::string line = base::format_utc_timestamp();
    line += ' ';
    line += message;
    line += '\n';
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    // One write in append mode: lines of concurrent writers never overwrite each other.
    [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace tk::app
