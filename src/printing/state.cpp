/*
 * Keeps the printer settings in step between a file and a copy in memory. A save writes a
 * temporary file, flushes it, renames it over the old one and only then replaces the copy, so an
 * error up to the rename leaves the old file and the old copy in force. Loading turns every
 * failure into empty settings. One lock spans a whole save and another just the copy, so readers
 * do not wait for the disk.
 */
#include "printing/state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "printing/files.hpp"

namespace tk::printing {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Creates or truncates the file and writes every byte, then flushes it to the disk so that the rename
// that follows never puts an empty or partial file in place of good settings after a power cut.
std::expected<void, std::error_code> write_file_durably(const std::filesystem::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(last_error());
    while (!bytes.empty()) {
        auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A write that takes no bytes sets no errno, so it is reported as an I/O error instead of
        // being tried forever.
        if (n <= 0) {
            auto error = n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
            ::close(fd);
            return std::unexpected(error);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0) {
        // Read before close(), which may overwrite errno.
        auto error = last_error();
        ::close(fd);
        return std::unexpected(error);
    }
    if (::close(fd) != 0) return std::unexpected(last_error());
    return {};
}

// Makes the rename itself durable; a folder that cannot be synced costs only that.
void sync_folder(const std::filesystem::path& folder) {
    // A bare file name such as printers.json has an empty parent path, which stands for the
    // current folder.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

PrinterState::PrinterState(std::filesystem::path settings_path, std::filesystem::path print_dir, Settings settings)
    : settings_path(std::move(settings_path)),
      print_dir(std::move(print_dir)),
      serial_ports(std::make_shared<SysfsSerialPorts>()),
      settings_(std::move(settings)) {}

Settings PrinterState::snapshot() const {
    std::lock_guard guard(mutex_);
    return settings_;
}

std::expected<void, std::error_code> PrinterState::save(const Settings& settings) {
    std::lock_guard saving(save_mutex_);
    if (auto saved = save_settings(settings, settings_path); !saved) return saved;
    // Copied before mutex_ is taken, so that readers are held up by a move only.
    Settings copy = settings;
    std::lock_guard guard(mutex_);
    settings_ = std::move(copy);
    return {};
}

Settings load_settings_file(const std::filesystem::path& settings_path) {
    auto bytes = read_whole_file(settings_path);
    if (!bytes) return {};
    return deserialize_settings(*bytes).value_or(Settings{});
}

std::expected<void, std::error_code> save_settings(const Settings& settings,
                                                   const std::filesystem::path& settings_path) {
    auto folder = settings_path.parent_path();
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);  // 0777 before the file-creation mask
        if (error) return std::unexpected(error);
    }
    auto temporary = settings_path;
    // Gives printers.json.tmp for printers.json. Being in the same folder, it can be renamed over
    // the target in one step. Its name is fixed, so saves to one path must not overlap, which
    // save_mutex_ ensures within a PrinterState.
    temporary.replace_extension("json.tmp");
    if (auto written = write_file_durably(temporary, settings_file_text(settings)); !written) return written;
    if (::rename(temporary.c_str(), settings_path.c_str()) != 0) return std::unexpected(last_error());
    sync_folder(folder);
    return {};
}

}  // namespace tk::printing
