#pragma once
// Where a CUPS tool ("lp", "lpstat", "lpoptions") is started from.
#include <filesystem>
#include <string>
#include <string_view>

namespace tk::printing {

// The folder the CUPS tools are taken from when they are there.
inline const std::filesystem::path default_cups_dir = "/usr/bin";

// dir/tool when something exists there (links followed); otherwise the bare name, which the search path
// resolves when the program is started.
std::string cups_tool_path(std::string_view tool, const std::filesystem::path& dir = default_cups_dir);

}  // namespace tk::printing
