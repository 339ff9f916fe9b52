#pragma once
// Replacing the running executable with a verified package.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tk::updater {

// Writes the bytes to a new file beside the executable (created exclusively, never over another file),
// gives it the executable's permission bits, flushes it to disk, then renames it over the executable in
// one step: the old file stays whole until the rename, and a failure leaves it untouched.
std::expected<void, std::string> replace_executable(const std::filesystem::path& executable, std::string_view bytes);

}  // namespace tk::updater
