#pragma once
// The application context handed to the application when it is built.
#include <cstdint>
#include <span>

#include "context/acl.hpp"
#include "context/assets.hpp"
#include "context/config.hpp"

namespace tk::context {

inline constexpr int kIconSize = 32;  // the default window icon, RGBA, stored uncompressed

struct Context {
    const Config* config = nullptr;
    Semver package_version;
    std::span<const std::uint8_t> default_icon;  // kIconSize * kIconSize * 4 bytes
    const EmbeddedAssetTable* assets = nullptr;   // the embedded web application; points at static data
    const AccessControlList* acl = nullptr;       // grants no page any command
};

// Builds the context from the compiled configuration. A development URL that is not a URL or a version
// that is not a semantic version is a broken build: a fatal stop.
Context build_context();

// "1.7.0" -> {1, 7, 0}; no pre-release or build metadata accepted.
bool parse_semver(std::string_view text, Semver& out);

std::span<const std::uint8_t> default_window_icon();

}  // namespace tk::context
