#pragma once
// The compact form of a JSON text, as compact_json writes the parsed value (keys in ascending byte order,
// no white space, nlohmann's string escapes), found in one pass over the text without building the value.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "offline/compact_value.hpp"

namespace tk::offline {

// Where one member of the top-level object lies in the compact text (offsets into it), so that a caller
// reading a few members of a large answer need not walk the text again to find them.
struct MemberSpan {
    std::size_t name_at, name_size;    // the name as written, without its quotes
    std::size_t value_at, value_size;  // the value's compact text
};
using MemberSpans = std::vector<MemberSpan>;

// The member's value, found through the spans of its text; nullopt when no span has the name.
std::optional<CompactValue> spanned_member(std::string_view text, const MemberSpans& members, std::string_view name);

// compact_json(*base::parse_json_bounded(text)), or nullopt exactly where parse_json_bounded refuses the
// text. Most texts are written by the one-pass reader; a text it does not reproduce exactly goes the
// parsed way.
// With members, the spans of the top-level object's members are put there in order (none for a text that
// is not an object).
std::optional<std::string> compact_text(std::string_view text, MemberSpans* members = nullptr);

// The one-pass reader alone: the compact form, or nullopt for a text it leaves to the parsed way. It
// leaves out every text that is not JSON, and JSON with a number written with a fraction or an exponent,
// an integer outside the 64-bit ranges, "-0", a member named twice in one object, a member name with an
// escape, or arrays and objects nested deeper than base::max_json_depth.
// Every text it writes is valid UTF-8.
std::optional<std::string> compact_text_one_pass(std::string_view text, MemberSpans* members = nullptr);

// The parsed way alone: compact_json(*base::parse_json_bounded(text)), nullopt where that refuses.
std::optional<std::string> compact_text_parsed(std::string_view text, MemberSpans* members = nullptr);

}  // namespace tk::offline
