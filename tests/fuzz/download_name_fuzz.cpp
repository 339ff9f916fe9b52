// The file name taken from a Content-Disposition header. Whatever the header holds, the name is a single
// path component: never empty, never "." or "..", without a separator, NUL or control character, nor a
// zero-width or bidirectional format character.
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
    for (std::string_view format : {"\u200B", "\u200C", "\u200D", "\u200E", "\u200F", "\u202A", "\u202B", "\u202C",
                                    "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069"})
        if (name->find(format) != std::string::npos) std::abort();
    (void)windows::split_file_name(*name);
    return 0;
}
