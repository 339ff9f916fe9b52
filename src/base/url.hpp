#pragma once
// A small, strict URL parser: scheme ":" ["//" authority] path ["?" query] ["#" fragment].
// Anything with a space, a control byte or a byte above 0x7E does not parse.
#include <optional>
#include <string>
#include <string_view>

namespace tk::base {

struct Url {
    std::string scheme;  // lower-cased
    std::optional<std::string> host;  // lower-cased; present when the URL has an authority
    std::optional<unsigned> port;
    std::string userinfo;
    std::string path;  // as written ("" allowed)
    std::optional<std::string> query;     // without "?"
    std::optional<std::string> fragment;  // without "#"

    static std::optional<Url> parse(std::string_view text);
    // The whole URL written back.
    std::string to_string() const;
};

}  // namespace tk::base
