#pragma once
// base64url (RFC 4648 section 5) without padding, and the standard alphabet with padding (section 4).
#include <optional>
#include <string>
#include <string_view>

namespace tk::base {

std::string base64url_encode(std::string_view bytes);

// Strict: only the URL-safe alphabet, no "=", a length that is not 1 modulo 4, and zero bits in the
// unused low bits of the last character. Anything else gives nullopt.
std::optional<std::string> base64url_decode(std::string_view text);

// The standard alphabet ("+", "/") with "=" padding to a multiple of four characters.
std::string base64_encode(std::string_view bytes);
// Strict: the standard alphabet, a length that is a multiple of 4, padding only at the end and only as
// needed, zero unused bits. Anything else gives nullopt.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tk::base
