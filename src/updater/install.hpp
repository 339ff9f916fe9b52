#pragma once
// Replacing the running executable with a verified package, and what goes with it: the folder must be
// writable, left-overs of earlier installs go, the package must be a program for this machine, and the
// replaced file can be put back.
#include <expected>
#include <filesystem>
#include <string>

#include "updater/package_file.hpp"

namespace tk::updater {

// The executable that an install replaced, held open so that its bytes survive the rename: it is put
// back when the new one cannot be started.
class PreviousExecutable {
public:
    PreviousExecutable() = default;
    PreviousExecutable(int fd, unsigned mode) : fd_(fd), mode_(mode) {}
    PreviousExecutable(PreviousExecutable&& other) noexcept;
    PreviousExecutable& operator=(PreviousExecutable&& other) noexcept;
    ~PreviousExecutable();

    bool empty() const { return fd_ < 0; }
    // Writes the old bytes to a new file beside the executable and renames it over it.
    std::expected<void, std::string> put_back(const std::filesystem::path& executable);

private:
    int fd_ = -1;
    unsigned mode_ = 0;
};

// Whether a new file can be made beside the executable (one is made and removed at once).
std::expected<void, std::string> check_folder_writable(const std::filesystem::path& executable);

// Removes the files of earlier installs beside the executable that a killed process left behind.
void remove_stale_update_files(const std::filesystem::path& executable);

// An ELF executable (or position-independent executable) of this machine's class, byte order and machine.
std::expected<void, std::string> check_program_for_this_machine(const PackageFile& package);

// Renames the package over the executable in one step, with the executable's permission bits, and flushes
// the folder: the old file stays whole until the rename, and a failure leaves it untouched.
std::expected<PreviousExecutable, std::string> replace_executable(const std::filesystem::path& executable,
                                                                  PackageFile package);

}  // namespace tk::updater
