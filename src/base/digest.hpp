#pragma once
// Message digests.
#include <string>
#include <string_view>

namespace tk::base {

// The 32 bytes of the SHA-256 digest of the bytes.
std::string sha256(std::string_view bytes);

}  // namespace tk::base
