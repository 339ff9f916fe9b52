/*
 * Splits an absolute URL into its parts and joins them again. Url::parse checks the bytes and the
 * scheme, then cuts fragment, query and authority off the remaining text, and what is left is the
 * path. Host, query and fragment keep absent and empty apart, which to_string needs to write the
 * right separators.
 */
#include "base/url.hpp"

#include <charconv>

#include "base/text.hpp"

namespace tk::base {

namespace {

bool is_scheme_char(char c, bool first) {
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '%' || c == '[' || c == ']' || c == ':';
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    for (unsigned char c : text)
        if (c <= 0x20 || c >= 0x7f) return std::nullopt;
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i)
        if (!is_scheme_char(text[i], i == 0)) return std::nullopt;

    Url url;
    url.scheme = ascii_lowercase(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);

    // The fragment is cut first because it may contain "?", and the query before the authority
    // because it may contain "/" or "@".
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        url.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        // The last "@" ends the user info, so an earlier one stays part of it.
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            url.userinfo = std::string(authority.substr(0, at));
            authority = authority.substr(at + 1);
        }
        std::string_view host = authority;
        auto port_colon = authority.rfind(':');
        // A last colon with "]" after it belongs to a bracketed address: "[::1]" has no port,
        // "[::1]:8080" has port 8080.
        if (port_colon != std::string_view::npos && authority.find(']', port_colon) == std::string_view::npos) {
            host = authority.substr(0, port_colon);
            std::string_view port = authority.substr(port_colon + 1);
            // An empty port, as in "host:", is accepted and left unset.
            if (!port.empty()) {
                unsigned value = 0;
                auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
                if (ec != std::errc{} || end != port.data() + port.size() || value > 65535) return std::nullopt;
                url.port = value;
            }
        }
        for (char c : host)
            if (!is_host_char(c)) return std::nullopt;
        url.host = ascii_lowercase(host);
    }
    url.path = std::string(rest);
    return url;
}

std::string Url::to_string() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!userinfo.empty()) out += userinfo + "@";
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

}  // namespace tk::base
