/*
 * Reads the process's own arguments and executable path from /proc; a failed read gives an empty
 * result instead of an error.
 */
#include "platform/process.hpp"

#include <cstdio>

namespace tk::platform {

std::vector<std::string> process_arguments() {
    std::vector<std::string> args;
    if (FILE* in = std::fopen("/proc/self/cmdline", "rbe")) {
        std::string arg;
        for (int c; (c = std::fgetc(in)) != EOF;) {
            // Each argument ends in a NUL, so "a", NUL, NUL gives "a" and an empty argument.
            if (c == '\0') {
                args.push_back(std::move(arg));
                arg.clear();
            } else {
                arg.push_back(static_cast<char>(c));
            }
        }
        std::fclose(in);
    }
    return args;
}

std::filesystem::path process_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

}  // namespace tk::platform
