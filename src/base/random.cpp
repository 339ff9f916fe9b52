/*
 * Fills strings from getrandom and turns sixteen random bytes into UUID text; the hyphenated form
 * is cut from the plain one.
 */
#include "base/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "base/fatal.hpp"
#include "base/text.hpp"

namespace tk::base {

std::optional<std::string> random_bytes(std::size_t count) {
    std::string out(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        // A call may deliver fewer bytes than asked, so each round continues at the filled offset.
        ssize_t n = getrandom(out.data() + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        filled += static_cast<std::size_t>(n);
    }
    return out;
}

std::string uuid_v4_simple() {
    auto bytes = random_bytes(16);
    if (!bytes) fatal("the system's randomness");
    auto& b = *bytes;
    // Byte 6 gets the version nibble 4 (0xAB becomes 0x4B), byte 8 the variant bits 10 (0xFF
    // becomes 0xBF).
    b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
    return hex_lower(b);
}

std::string uuid_v4() {
    std::string hex = uuid_v4_simple();
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

}  // namespace tk::base
