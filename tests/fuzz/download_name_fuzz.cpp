// The file name taken from a Content-Disposition header. Whatever the header holds, the name is a single
// path component: never empty, never "." or "..", without a separator, NUL or control character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "windows/downloads.hpp"

using namespace tk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto name = windows::content_disposition_name(input);
    if (!name) return 0;
    if (name->empty() || *name == "." || *name == "..") std::abort();
    for (unsigned char c : *name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) std::abort();
    (void)windows::split_file_name(*name);
    return 0;
}
