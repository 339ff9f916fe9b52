// The strict reader of printer settings (the file and the page's PUT). A document it takes must be written
// in the file's form and read back to the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "printing/settings.hpp"

using namespace tk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto settings = printing::deserialize_settings(input);
    if (!settings) return 0;
    auto text = printing::settings_file_text(*settings);
    auto reread = printing::deserialize_settings(text);
    if (!reread || *reread != *settings || printing::settings_file_text(*reread) != text) std::abort();
    (void)printing::settings_value(*settings).dump();
    return 0;
}
