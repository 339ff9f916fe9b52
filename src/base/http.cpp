/*
 * Searches and edits the header list linearly, keeping the order of the lines left in place.
 */
#include "base/http.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace tk::base {

std::optional<std::string_view> Headers::get(std::string_view name) const {
    for (const auto& [key, value] : entries_)
        if (iequals_ascii(key, name)) return std::string_view(value);
    return std::nullopt;
}

std::optional<std::string_view> Headers::get_visible(std::string_view name) const {
    auto value = get(name);
    // Only the first value is tested; a later visible one is not tried.
    if (value && !is_visible_ascii(*value)) return std::nullopt;
    return value;
}

void Headers::set(std::string name, std::string value) {
    // Removal needs name intact, so the move comes after.
    remove(name);
    add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
    std::erase_if(entries_, [&](const Entry& e) { return iequals_ascii(e.first, name); });
}

}  // namespace tk::base
