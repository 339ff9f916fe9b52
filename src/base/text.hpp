#pragma once
// Small text helpers shared by the subsystems.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tk::base {

// Bytes 0x20..0x7E and tab: the only header values the program uses.
bool is_visible_ascii(std::string_view text);

char ascii_lower(char c);
std::string ascii_lowercase(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);

// Trims ASCII white space (space, tab, CR, LF, FF, VT) at both ends.
std::string_view trim(std::string_view text);
// Unicode White_Space (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000).
bool is_unicode_space(char32_t c);
// Unicode White_Space removed at both ends; bytes that are not valid UTF-8 are never removed.
std::string_view trim_unicode_space(std::string_view text);
// The words of the text between runs of Unicode White_Space; no empty words.
std::vector<std::string_view> split_unicode_space(std::string_view text);
// Cuts every trailing "/".
std::string_view trim_trailing_slashes(std::string_view text);

bool is_valid_utf8(std::string_view text);
// The bytes as UTF-8, each maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Percent-decoding of one segment or query value; nullopt when a "%" is not followed by two hex digits.
std::optional<std::string> percent_decode(std::string_view text);
// Percent-decoding that never fails: a "%" without two hex digits stays as it is; "+" stays "+". The bytes
// as they come out, valid UTF-8 or not.
std::string percent_decode_bytes(std::string_view text);
// percent_decode_bytes, made valid UTF-8 with utf8_lossy.
std::string percent_decode_lossy(std::string_view text);
// application/x-www-form-urlencoded decoding of one name or value: "+" is a space, then percent escapes
// (never failing, made valid UTF-8 as percent_decode_lossy does).
std::string form_decode(std::string_view text);
// Encodes everything but the RFC 3986 unreserved characters.
std::string percent_encode(std::string_view text);
// application/x-www-form-urlencoded as the URL Standard serialises it: ASCII letters, digits, "*", "-", "."
// and "_" kept, space as "+", every other byte percent-encoded.
std::string form_encode(std::string_view text);

std::string hex_lower(std::string_view bytes);
// The value of one hexadecimal digit of either case; -1 for any other byte.
int hex_value(char c);

// A signed 64-bit decimal: an optional "+" or "-", then digits only; no spaces, no overflow.
std::optional<std::int64_t> parse_i64(std::string_view text);

// One segment of an upstream URL path: control bytes, bytes above 0x7E, space and
// "#$%&+,/:;<=>?@[\]^`{|} as "%" and upper-case hex; the rest as they are.
std::string encode_path_segment(std::string_view segment);

}  // namespace tk::base
