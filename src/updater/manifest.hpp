#pragma once
// The update manifest "latest.json", the one description of a published update:
//
//   {
//     "version": "1.8.0",                       semantic version of the published build
//     "pub_date": "2026-12-26T12:00:00Z",       optional: publication date, RFC 3339
//     "notes": "...",                           optional: release notes
//     "platforms": {
//       "linux-x86_64": {                       one entry per platform; this build reads its own
//         "url": "https://.../tandeko-1.8.0",   HTTPS URL of the package (the executable)
//         "signature": "untrusted comment: ..." the text of the package's minisign signature file
//       }
//     }
//   }
//
// Members not named here are ignored. A version that is not newer than the running one is no update (its
// package is then not needed), and so is an answer 204 without a manifest. The signature's trusted comment
// must name the same version, this platform and the file name that ends the URL (see verify.hpp);
// tools/tandeko-sign writes both and refuses to write a manifest that a client would refuse.
#include <expected>
#include <string>
#include <string_view>

#include "updater/update.hpp"

namespace tk::updater {

// This build's entry of "platforms".
#if defined(__aarch64__)
inline constexpr std::string_view kPlatform = "linux-aarch64";
#else
inline constexpr std::string_view kPlatform = "linux-x86_64";
#endif

struct Manifest {
    std::string version;
    std::string pub_date;
    std::string notes;
    // The platform's package: its URL and signature in an Update, or why there is none. Only a newer
    // version needs one.
    std::expected<Update, std::string> update;
};

// The manifest, or an error text when it is no manifest (not JSON, no semantic version).
std::expected<Manifest, std::string> parse_manifest(std::string_view text, std::string_view platform = kPlatform);

}  // namespace tk::updater
