#pragma once
// The running process as it was started: its executable and its arguments.
#include <filesystem>
#include <string>
#include <vector>

namespace tk::platform {

// The arguments the process was started with, the program's name first (from /proc/self/cmdline).
std::vector<std::string> process_arguments();
// The executable's path (from /proc/self/exe). Read it at start: once the file has been replaced, the
// link names the old, deleted file.
std::filesystem::path process_executable();

}  // namespace tk::platform
