/*
 * Prepares what a CUPS call needs: the program's path, falling back to the bare name, and the
 * arguments for lp.
 */
#include "printing/cups_tools.hpp"

#include <sys/stat.h>

namespace tk::printing {

std::string cups_tool_path(std::string_view tool) {
    std::string path = "/usr/bin/" + std::string(tool);
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? path : std::string(tool);
}

std::vector<std::string> build_lp_args(std::string_view queue, const std::vector<std::string>& options) {
    std::vector<std::string> args{"-d", std::string(queue), "-t", "Tandeko"};
    // Options "a=1" and "b=2" end the list as "-o", "a=1", "-o", "b=2".
    for (const auto& option : options) {
        args.emplace_back("-o");
        args.push_back(option);
    }
    return args;
}

}  // namespace tk::printing
