// tandeko-sign: the update key pair and the signature and manifest of a published build.
//   tandeko-sign keygen DIR
//       writes DIR/update.key (secret, mode 0600) and DIR/update.pub, and prints the public key in the
//       configuration's form (the "pubkey" of the updater's settings); an existing key is kept
//   tandeko-sign sign KEY FILE VERSION
//       writes FILE.minisig: a prehashed signature whose trusted comment names VERSION
//   tandeko-sign manifest VERSION URL SIGNATURE_FILE OUT
//       writes the manifest (latest.json) for the package at URL
#include <sys/stat.h>

#include <cstdio>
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

void write_file(const std::filesystem::path& path, const std::string& text, mode_t mode = 0644) {
    std::filesystem::remove(path);
    {
        std::ofstream out(path, std::ios::binary);
        out << text;
        if (!out) throw std::runtime_error("cannot write " + path.string());
    }
    ::chmod(path.c_str(), mode);
}

int usage() {
    std::fprintf(stderr,
                 "usage: tandeko-sign keygen DIR\n"
                 "       tandeko-sign sign KEY FILE VERSION\n"
                 "       tandeko-sign manifest VERSION URL SIGNATURE_FILE OUT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::string command = argc > 1 ? argv[1] : "";
        if (command == "keygen" && argc == 3) {
            std::filesystem::path dir = argv[2];
            std::filesystem::create_directories(dir);
            if (!std::filesystem::exists(dir / "update.key")) {
                auto pair = tk::tools::make_key_pair();
                write_file(dir / "update.key", pair.secret_key_file, 0600);
                write_file(dir / "update.pub", pair.public_key_file);
            }
            tk::tools::KeyPair pair{.public_key_file = read_file(dir / "update.pub")};
            std::printf("%s\n", pair.public_key_config().c_str());
            return 0;
        }
        if (command == "sign" && argc == 5) {
            std::filesystem::path file = argv[3];
            auto signature = tk::tools::sign_package(
                read_file(argv[2]), read_file(file),
                {.trusted_comment = tk::tools::package_trusted_comment(file.filename().string(), argv[4])});
            write_file(file.string() + ".minisig", signature);
            return 0;
        }
        if (command == "manifest" && argc == 6) {
            write_file(argv[5], tk::tools::manifest_json(argv[2], argv[3], read_file(argv[4])));
            return 0;
        }
        return usage();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tandeko-sign: %s\n", error.what());
        return 1;
    }
}
