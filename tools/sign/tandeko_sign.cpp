// tandeko-sign: the update key pair and the signature and manifest of a published build.
//   tandeko-sign keygen DIR
//       writes DIR/update.key (secret, created with mode 0600) and DIR/update.pub, and prints the public
//       key in the configuration's form (the "pubkey" of the updater's settings); an existing key is kept
//   tandeko-sign sign KEY FILE VERSION [PLATFORM]
//       writes FILE.minisig: a prehashed signature whose trusted comment names FILE's name, PLATFORM
//       (this build's, linux-x86_64, unless named) and VERSION, a semantic version
//   tandeko-sign manifest PUBLIC_KEY VERSION URL FILE OUT [PLATFORM]
//       writes the manifest (latest.json) for FILE published at URL (https), after checking that
//       FILE.minisig verifies against FILE and PUBLIC_KEY (a public-key file, update.pub) and names
//       VERSION, PLATFORM and the file name that ends URL: a manifest that clients would refuse is not made
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tools/sign/update_signing.hpp"

namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string error_text(const std::filesystem::path& path) { return "cannot write " + path.string() + ": " + std::strerror(errno); }

// Creates the file, never over an existing one nor through a link, readable only as the mode allows from
// its first byte on. False when it exists.
bool create_file(const std::filesystem::path& path, std::string_view text, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        throw std::runtime_error(error_text(path));
    }
    auto fail = [&] {
        auto message = error_text(path);
        ::close(fd);
        ::unlink(path.c_str());
        throw std::runtime_error(message);
    };
    if (::fchmod(fd, mode) != 0) fail();  // the mode exactly, whatever the umask left
    while (!text.empty()) {
        auto written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) fail();
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(fd) != 0) fail();
    if (::close(fd) != 0) {
        auto message = error_text(path);
        ::unlink(path.c_str());
        throw std::runtime_error(message);
    }
    return true;
}

// Replaces the file with the text.
void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::remove(path);
    if (!create_file(path, text, 0644)) throw std::runtime_error("cannot write " + path.string() + ": it came back");
}

int usage() {
    std::fprintf(stderr,
                 "usage: tandeko-sign keygen DIR\n"
                 "       tandeko-sign sign KEY FILE VERSION [PLATFORM]\n"
                 "       tandeko-sign manifest PUBLIC_KEY VERSION URL FILE OUT [PLATFORM]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::string command = argc > 1 ? argv[1] : "";
        if (command == "keygen" && argc == 3) {
            std::filesystem::path dir = argv[2];
            std::filesystem::create_directories(dir);
            auto pair = tk::tools::make_key_pair();
            if (create_file(dir / "update.key", pair.secret_key_file, 0600))
                write_file(dir / "update.pub", pair.public_key_file);
            tk::tools::KeyPair kept{.public_key_file = read_file(dir / "update.pub")};
            std::printf("%s\n", kept.public_key_config().c_str());
            return 0;
        }
        if (command == "sign" && (argc == 5 || argc == 6)) {
            std::filesystem::path file = argv[3];
            auto comment = tk::tools::package_trusted_comment(file.filename().string(), argv[4], argc == 6 ? argv[5] : "");
            auto signature = tk::tools::sign_package(read_file(argv[2]), read_file(file), {.trusted_comment = comment});
            write_file(file.string() + ".minisig", signature);
            return 0;
        }
        if (command == "manifest" && (argc == 7 || argc == 8)) {
            std::string package = argv[5];
            write_file(argv[6], tk::tools::checked_manifest_json(read_file(argv[2]), argv[3], argv[4], read_file(package),
                                                                 read_file(package + ".minisig"), argc == 8 ? argv[7] : ""));
            return 0;
        }
        return usage();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tandeko-sign: %s\n", error.what());
        return 1;
    }
}
