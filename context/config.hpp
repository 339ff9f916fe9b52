#pragma once
// The configuration compiled into the program: identity, version, service addresses, updater settings.
#include <string>
#include <string_view>

namespace tk::context {

struct Semver {
    unsigned major = 0, minor = 0, patch = 0;
    std::string pre_release;  // after "-", empty when none
    std::string build;        // after "+", empty when none
};

struct UpdaterConfig {
    std::string_view endpoint;    // HTTPS URL of the update manifest
    std::string_view pubkey;      // base64 of a minisign public-key file
    bool require_signed_version;
    std::string_view windows_install_mode;
};

struct Config {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;  // keychain service and folder names
    std::string_view package_name;
    std::string_view description;
    std::string_view authors;
    std::string_view dev_url;     // never read at run time
    std::string_view api_base;
    std::string_view web_base;
    std::string_view map_sources; // map-service sources of the pages' security policy
    std::string_view min_system_version;
    UpdaterConfig updater;
};

// The one configuration of this build.
const Config& config();

}  // namespace tk::context
