/*
 * Orders versions by precedence, so that the updater can tell a newer build from the running one.
 * compare_versions settles on the first of major, minor and patch that differs, and only on a tie
 * looks at the pre-release texts, identifier by identifier.
 */
#include "updater/version.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace tk::updater {

namespace {

std::vector<std::string_view> identifiers(std::string_view text) {
    std::vector<std::string_view> parts;
    while (true) {
        auto dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts;
}

bool numeric(std::string_view id) { return !id.empty() && std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; }); }

int compare_identifier(std::string_view a, std::string_view b) {
    bool na = numeric(a), nb = numeric(b);
    if (na && nb) {
        // Numeric identifiers have no leading zeros, so the longer one is the larger.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        // With equal lengths, text order is number order, and without a conversion long digit
        // strings cannot overflow.
        return a.compare(b);
    }
    if (na != nb) return na ? -1 : 1;  // numbers rank below words
    return a.compare(b);
}

template <class T>
int three_way(T a, T b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

int compare_versions(const context::Semver& a, const context::Semver& b) {
    if (int c = three_way(a.major, b.major)) return c;
    if (int c = three_way(a.minor, b.minor)) return c;
    if (int c = three_way(a.patch, b.patch)) return c;
    // An empty pre-release means a full release, which ranks higher: 1.8.0 against 1.8.0-rc.1
    // compares true with false and gives 1.
    if (a.pre_release.empty() || b.pre_release.empty())
        return three_way(a.pre_release.empty(), b.pre_release.empty());
    auto left = identifiers(a.pre_release), right = identifiers(b.pre_release);
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i)
        if (int c = compare_identifier(left[i], right[i])) return c < 0 ? -1 : 1;
    // The identifiers both sides have are equal here, so the longer list ranks higher: rc.1 is
    // above rc.
    return three_way(left.size(), right.size());
}

std::optional<context::Semver> parse_version(std::string_view text) {
    context::Semver version;
    if (!context::parse_semver(text, version)) return std::nullopt;
    return version;
}

}  // namespace tk::updater
