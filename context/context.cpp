#include "context/context.hpp"

#include <charconv>

#include "base/fatal.hpp"
#include "base/url.hpp"

namespace tk::context {

namespace {

bool parse_number(std::string_view text, unsigned& out) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

bool parse_semver(std::string_view text, Semver& out) {
    auto first = text.find('.');
    if (first == std::string_view::npos) return false;
    auto second = text.find('.', first + 1);
    if (second == std::string_view::npos) return false;
    return parse_number(text.substr(0, first), out.major) &&
           parse_number(text.substr(first + 1, second - first - 1), out.minor) &&
           parse_number(text.substr(second + 1), out.patch);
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
    return context;
}

}  // namespace tk::context
