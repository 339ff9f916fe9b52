#pragma once
// What a signature must say before its package is downloaded, and what binds a package to this build.
//
// The trusted comment of our signatures (tools/tandeko-sign writes it) is a row of tab-separated fields,
// each "name:value", the value without tab, space or control byte:
//
//   timestamp:<unix seconds>\tfile:<package file name>\tplatform:<platform>\tversion:<version>
//
// It begins as minisign's own comment does, and a reader that only looks for the "version:" field among
// tab- or space-separated fields (as earlier builds of this program do) still finds the version. A name
// given twice with two values names nothing.
//
// A package is taken only when its comment names
//   - the version that the manifest announces (when the configuration asks for a signed version),
//   - this build's platform (kPlatform of manifest.hpp), and
//   - the file name that ends the package's URL, percent-decoded,
// so that no other file signed with the same key for the same version (another platform's package, say)
// can take the executable's place. A signature without platform or file is refused.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "updater/minisign.hpp"
#include "updater/update.hpp"

namespace tk::updater {

// The value of one field of a trusted comment, if it names one.
std::optional<std::string> trusted_comment_field(std::string_view comment, std::string_view name);
std::optional<std::string> trusted_comment_version(std::string_view comment);

// The trusted comment of a package, in the form above.
std::string package_trusted_comment(std::string_view file_name, std::string_view platform, std::string_view version,
                                    long long timestamp);

// Whether a text can be the value of a field: not empty, no tab, space or control byte.
bool is_field_value(std::string_view text);

// The last segment of the URL's path, percent-decoded; nullopt when there is none.
std::optional<std::string> package_file_name(std::string_view url);

struct SignatureRules {
    std::string_view platform;
    bool require_signed_version = true;
};

// Everything that needs no package: the signature's key id, algorithm and global signature, then the
// trusted comment's version, platform and file name against the update.
std::expected<Signature, std::string> verify_announcement(const PublicKey& key, const Update& update,
                                                          const SignatureRules& rules);

}  // namespace tk::updater
