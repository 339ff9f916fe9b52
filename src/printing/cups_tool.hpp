#pragma once
// Where a CUPS tool ("lp", "lpstat", "lpoptions") is started from.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace tk::printing {

// The folder the CUPS tools are taken from when they are there.
inline const std::filesystem::path default_cups_dir = "/usr/bin";

// How long a CUPS tool may run before it is killed. The queries answer from the scheduler at once; a job
// also hands its document over, which takes longer for a large one.
struct CupsLimits {
    std::chrono::milliseconds query{5000};  // lpstat, lpoptions
    std::chrono::milliseconds print{60000}; // lp
};

// dir/tool when something exists there (links followed); otherwise the bare name, which the search path
// resolves when the program is started.
std::string cups_tool_path(std::string_view tool, const std::filesystem::path& dir = default_cups_dir);

}  // namespace tk::printing
