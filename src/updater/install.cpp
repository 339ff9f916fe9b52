/*
 * Swaps the executable on disk for a new one and can undo the swap. replace_executable opens the
 * old file before the rename, and the PreviousExecutable it returns owns that descriptor, from
 * which put_back writes the bytes into a fresh file. The other functions prepare for this: they
 * test the folder, clear left-overs and compare the package's ELF header with this build. Errors
 * come back as texts, except in the clean-up, which ignores them.
 */
#include "updater/install.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tk::updater {

namespace {

#if defined(__x86_64__)
constexpr std::uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kMachine = EM_AARCH64;
#else
#error "the machine of this build's executables is not known"
#endif
constexpr unsigned char kByteOrder = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

std::string not_a_program(const std::string& why) {
    return "the update package is not a program for this machine: " + why;
}

}  // namespace

// The source is left with -1, so its destructor does not close the descriptor that moved here.
PreviousExecutable::PreviousExecutable(PreviousExecutable&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), mode_(other.mode_) {}

PreviousExecutable& PreviousExecutable::operator=(PreviousExecutable&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        mode_ = other.mode_;
    }
    return *this;
}

PreviousExecutable::~PreviousExecutable() {
    if (fd_ >= 0) ::close(fd_);
}

// The old file has lost its name to the rename, so its bytes are copied from the descriptor. The
// target changes only in the last step; a failed copy leaves it as it was.
std::expected<void, std::string> PreviousExecutable::put_back(const std::filesystem::path& executable) {
    if (fd_ < 0) return std::unexpected(std::string("no previous program is kept"));
    auto file = PackageFile::create(executable);
    if (!file) return std::unexpected(file.error());
    auto copied = read_pieces(fd_, "the previous program", [&](std::string_view piece) { return file->append(piece); });
    if (!copied) return copied;
    return file->rename_over(executable, mode_);
}

std::expected<void, std::string> check_folder_writable(const std::filesystem::path& executable) {
    // A rename needs write permission on the folder, not on the executable, so making a file there
    // is the fitting test.
    auto probe = PackageFile::create(executable);
    if (!probe) return std::unexpected(probe.error());
    return {};
}

void remove_stale_update_files(const std::filesystem::path& executable) {
    auto prefix = update_file_prefix(executable);
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(executable.parent_path(), error)) {
        auto name = entry.path().filename().string();
        // A name equal to the bare prefix is kept; at least one character must follow it.
        if (name.size() > prefix.size() && name.starts_with(prefix)) ::unlink(entry.path().c_str());
    }
}

std::expected<void, std::string> check_program_for_this_machine(const PackageFile& package) {
    auto head = package.head(sizeof(Elf64_Ehdr));
    if (!head) return std::unexpected(head.error());
    // The length is tested first, so that memcmp and the ident fields below read only bytes that
    // exist.
    if (head->size() < EI_NIDENT || std::memcmp(head->data(), ELFMAG, SELFMAG) != 0)
        return std::unexpected(not_a_program("it is no ELF file"));
    const auto* ident = reinterpret_cast<const unsigned char*>(head->data());
    bool wide = sizeof(void*) == 8;
    if (ident[EI_CLASS] != (wide ? ELFCLASS64 : ELFCLASS32) || ident[EI_DATA] != kByteOrder ||
        ident[EI_VERSION] != EV_CURRENT)
        return std::unexpected(not_a_program("its ELF class, byte order or version is another"));
    std::uint16_t type = 0, machine = 0;
    std::size_t need = wide ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    if (head->size() < need) return std::unexpected(not_a_program("its ELF header is cut short"));
    // e_type and e_machine lie at offsets 16 and 18 in both ELF classes, so the 64-bit offsets
    // serve 32-bit builds too. The byte order was matched above, so the copied values need no
    // swapping.
    std::memcpy(&type, head->data() + offsetof(Elf64_Ehdr, e_type), sizeof type);
    std::memcpy(&machine, head->data() + offsetof(Elf64_Ehdr, e_machine), sizeof machine);
    // Position-independent executables carry ET_DYN, so both types are accepted.
    if (type != ET_EXEC && type != ET_DYN) return std::unexpected(not_a_program("it is no executable"));
    if (machine != kMachine) return std::unexpected(not_a_program("it is built for the machine " + std::to_string(machine)));
    return {};
}

std::expected<PreviousExecutable, std::string> replace_executable(const std::filesystem::path& executable,
                                                                  PackageFile package) {
    // Opened before the rename, after which the path names the new file. O_CLOEXEC keeps the
    // descriptor from passing to a program started by exec.
    int old = ::open(executable.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (old < 0 || ::fstat(old, &info) != 0) {
        // Saved at once, because close may change errno.
        int error = errno;
        if (old >= 0) ::close(old);
        return std::unexpected("the program's file " + executable.string() + " cannot be read: " + std::strerror(error));
    }
    // Owns the descriptor from here on, so a failed rename closes it on return. The mask drops the
    // file type: 0100755 becomes 0755.
    PreviousExecutable previous(old, info.st_mode & 07777);
    if (auto renamed = package.rename_over(executable, info.st_mode & 07777); !renamed) return std::unexpected(renamed.error());
    return previous;
}

}  // namespace tk::updater
