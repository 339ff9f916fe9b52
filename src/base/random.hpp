#pragma once
#include <optional>
#include <string>

namespace tk::base {

// Bytes from the system's random source; nullopt when it fails.
std::optional<std::string> random_bytes(std::size_t count);

// A random UUID version 4, hyphenated lowercase (36 characters). The random source failing is fatal.
std::string uuid_v4();
// The same UUID as 32 lowercase hexadecimal digits without hyphens.
std::string uuid_v4_simple();

}  // namespace tk::base
