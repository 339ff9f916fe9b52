#pragma once
// Whole-file reading for the small files printing reads (the settings file, sysfs attributes).
#include <filesystem>
#include <optional>
#include <string>

namespace tk::printing {

// Every byte of the file; nullopt when it cannot be opened or read (a folder, a missing file).
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace tk::printing
