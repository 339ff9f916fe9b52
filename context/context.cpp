/*
 * Assembles the application context from the compiled-in configuration, the icon, the embedded
 * assets and the access-control list. The configuration comes first because its development URL
 * and version are checked before the rest is gathered; a failed check goes to base::fatal. The
 * version parser peels off the build and pre-release parts, then reads the three numbers.
 */
#include "context/context.hpp"

#include <charconv>

#include "base/fatal.hpp"
#include "base/url.hpp"

namespace tk::context {

namespace {

// Accepts "0" and "10" but not "", "01" or "+1". A value too large for unsigned sets ec, and in
// "12x" parsing stops before the end; both are refused.
bool parse_number(std::string_view text, unsigned& out) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones of a pre-release without leading zeros.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
    for (;;) {
        auto dot = text.find('.');
        auto part = text.substr(0, dot);
        // An empty part covers empty text, a leading or trailing dot and two dots in a row.
        if (part.empty()) return false;
        bool numeric = true;
        for (char c : part) {
            bool digit = c >= '0' && c <= '9';
            if (!digit && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-') return false;
            numeric = numeric && digit;
        }
        // With the flag set, "rc.01" is refused but "rc.0" and "rc.01a" pass, the last because it
        // is not purely numeric.
        if (numeric_without_leading_zero && numeric && part.size() > 1 && part[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        text.remove_prefix(dot + 1);
    }
}

bool parse_semver(std::string_view text, Semver& out) {
    Semver version;
    // The build part must go first, since it may contain hyphens: in "1.2.3+a-b" the hyphen would
    // otherwise be taken for the start of a pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        if (!valid_identifiers(text.substr(plus + 1), false)) return false;
        version.build = std::string(text.substr(plus + 1));
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        if (!valid_identifiers(text.substr(dash + 1), true)) return false;
        version.pre_release = std::string(text.substr(dash + 1));
        text = text.substr(0, dash);
    }
    auto first = text.find('.');
    if (first == std::string_view::npos) return false;
    auto second = text.find('.', first + 1);
    if (second == std::string_view::npos) return false;
    if (!parse_number(text.substr(0, first), version.major) ||
        !parse_number(text.substr(first + 1, second - first - 1), version.minor) ||
        !parse_number(text.substr(second + 1), version.patch))
        return false;
    // The result is written only on success, so a failed parse leaves the caller's value
    // untouched.
    out = std::move(version);
    return true;
}

Context build_context() {
    Context context;
    context.config = &config();
    if (!base::Url::parse(context.config->dev_url))
        base::fatal("the development URL of the configuration parses");
    if (!parse_semver(context.config->version, context.package_version))
        base::fatal("the version of the configuration is a semantic version");
    context.default_icon = default_window_icon();
    context.assets = &web_assets();
    context.acl = &access_control_list();
    return context;
}

}  // namespace tk::context
