#pragma once
// base64 (RFC 4648 section 4, padded) and base64url (section 5, without padding).
#include <optional>
#include <string>
#include <string_view>

namespace tk::base {

std::string base64url_encode(std::string_view bytes);

// Strict: only the URL-safe alphabet, no "=", a length that is not 1 modulo 4, and zero bits in the
// unused low bits of the last character. Anything else gives nullopt.
std::optional<std::string> base64url_decode(std::string_view text);

std::string base64_encode(std::string_view bytes);

// Strict: only the standard alphabet, a length that is a multiple of 4, "=" exactly where the data's
// length needs it, and zero bits in the unused low bits of the last symbol. White space, line breaks and
// any other character give nullopt.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tk::base
