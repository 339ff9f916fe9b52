/*
 * Ties a signature to one announced update by comparing the fields of its trusted comment with the
 * version, the platform and the file name in the package's URL. verify_announcement first has the
 * signature over the comment checked and only then reads fields from it, through
 * trusted_comment_field. The package's own bytes play no part here; the returned Signature is what
 * a later digest check works with.
 */
#include "updater/verify.hpp"

#include "base/text.hpp"
#include "base/url.hpp"

namespace tk::updater {

// Splits at each tab or space and keeps the value behind "name:". In "file:a.bin\tversion:1.2.0"
// the name "version" skips the first field and yields "1.2.0". The same value given twice is
// accepted, two different ones give nullopt.
std::optional<std::string> trusted_comment_field(std::string_view comment, std::string_view name) {
    std::optional<std::string> found;
    while (!comment.empty()) {
        auto end = comment.find_first_of(" \t");
        auto field = comment.substr(0, end);
        // The size test demands at least one byte of value: "version:" has 8 bytes, which is not
        // more than 7 + 1, so it counts as no field at all.
        if (field.size() > name.size() + 1 && field.starts_with(name) && field[name.size()] == ':') {
            std::string value(field.substr(name.size() + 1));
            if (found && *found != value) return std::nullopt;
            found = std::move(value);
        }
        if (end == std::string_view::npos) break;
        comment.remove_prefix(end + 1);
    }
    return found;
}

std::optional<std::string> trusted_comment_version(std::string_view comment) {
    return trusted_comment_field(comment, "version");
}

// The texts go in as they are. Each must satisfy is_field_value, or trusted_comment_field would
// cut it at the first tab or space.
std::string package_trusted_comment(std::string_view file_name, std::string_view platform, std::string_view version,
                                    long long timestamp) {
    return "timestamp:" + std::to_string(timestamp) + "\tfile:" + std::string(file_name) + "\tplatform:" +
           std::string(platform) + "\tversion:" + std::string(version);
}

bool is_field_value(std::string_view text) {
    if (text.empty()) return false;
    // Read as unsigned, so that the bytes of UTF-8 letters, 0x80 and up, do not turn negative and
    // fail the test.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}

std::optional<std::string> package_file_name(std::string_view url) {
    auto parsed = base::Url::parse(url);
    if (!parsed) return std::nullopt;
    std::string_view path = parsed->path;
    auto slash = path.rfind('/');
    auto segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Decoded after the split, so an encoded slash stays inside the name: "/a/b%2Fc" gives "b/c",
    // not "c". A path that ends in a slash has no name.
    auto name = base::percent_decode(segment);
    if (!name || name->empty()) return std::nullopt;
    return name;
}

std::expected<Signature, std::string> verify_announcement(const PublicKey& key, const Update& update,
                                                          const SignatureRules& rules) {
    auto signature = verify_signature_comment(key, update.signature);
    if (!signature) return signature;
    const auto& comment = signature->trusted_comment;
    auto version = trusted_comment_version(comment);
    if (rules.require_signed_version) {
        if (!version) return std::unexpected(std::string("the update signature names no version"));
        // Compared as text, not by precedence: versions that differ only in build metadata do not
        // match.
        if (*version != update.version)
            return std::unexpected("the update signature is for version " + *version + ", not " + update.version);
    }
    auto platform = trusted_comment_field(comment, "platform");
    if (!platform) return std::unexpected(std::string("the update signature names no platform"));
    if (*platform != rules.platform)
        return std::unexpected("the update signature is for the platform " + *platform + ", not " +
                               std::string(rules.platform));
    auto file = trusted_comment_field(comment, "file");
    auto expected_file = package_file_name(update.url);
    if (!file) return std::unexpected(std::string("the update signature names no file"));
    if (!expected_file || *file != *expected_file)
        return std::unexpected("the update signature is for the file " + *file + ", not the package at " + update.url);
    return signature;
}

}  // namespace tk::updater
