/*
 * Picks the tool's path by stat alone, which follows links, so a dangling link gives the bare
 * name.
 */
#include "printing/cups_tool.hpp"

#include <sys/stat.h>

namespace tk::printing {

std::string cups_tool_path(std::string_view tool, const std::filesystem::path& dir) {
    auto path = (dir / tool).string();
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) return path;
    return std::string(tool);
}

}  // namespace tk::printing
