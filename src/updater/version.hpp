#pragma once
// Semantic-version precedence (semver.org section 11): major, minor, patch, then a pre-release ranks
// below its release; build metadata is ignored.
#include <optional>
#include <string_view>

#include "context/context.hpp"

namespace tk::updater {

// Negative, zero or positive as a ranks below, equal to or above b.
int compare_versions(const context::Semver& a, const context::Semver& b);
std::optional<context::Semver> parse_version(std::string_view text);

}  // namespace tk::updater
