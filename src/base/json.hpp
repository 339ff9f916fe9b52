#pragma once
// Strict JSON reading for records the program reads back or takes from the upstream service.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tk::base {

// Arrays and objects nested deeper than this are refused by parse_json_bounded: copying, comparing and
// writing a nlohmann value recurse once per level, so a deep enough text (a few hundred kilobytes of "[")
// would overflow the thread's stack.
inline constexpr int max_json_depth = 128;

// The whole text as one JSON value (white space around it allowed); nullopt when it does not parse, starts
// with a byte-order mark, holds a NUL byte anywhere, or nests arrays and objects more than max_json_depth
// levels deep.
std::optional<nlohmann::json> parse_json_bounded(std::string_view text);

// As parse_json_bounded, and also nullopt when an object of the top level holds a member twice.
std::optional<nlohmann::json> parse_json_unique_members(std::string_view text);

// As parse_json_bounded, and also nullopt when any object, at any depth, holds a member twice.
std::optional<nlohmann::json> parse_json_strict(std::string_view text);

// A JSON integer that fits an unsigned 64-bit integer, and nothing else (no fraction, no exponent form,
// no negative number, no null).
std::optional<std::uint64_t> json_unsigned(const nlohmann::json& value);

}  // namespace tk::base
