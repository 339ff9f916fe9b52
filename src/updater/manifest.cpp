/*
 * Turns the JSON text of an update manifest into a Manifest for one platform. A malformed
 * document, version, date or notes fails the whole parse, while a problem with the platform's
 * package is kept as the error inside manifest.update, so the version stays readable without a
 * usable package.
 */
#include "updater/manifest.hpp"

#include <nlohmann/json.hpp>

#include "updater/version.hpp"

namespace tk::updater {

namespace {

// A missing member and a null one are treated alike: an error when required, otherwise an empty
// text. A value of another type, such as the number 5, is an error even for an optional member.
std::expected<std::string, std::string> text_member(const nlohmann::json& object, const char* name, bool required) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        if (required) return std::unexpected(std::string("the update manifest has no \"") + name + "\"");
        return std::string();
    }
    if (!it->is_string()) return std::unexpected(std::string("the update manifest's \"") + name + "\" is not a text");
    return it->get<std::string>();
}

std::expected<Update, std::string> package_of(const nlohmann::json& json, std::string_view platform) {
    auto platforms = json.find("platforms");
    if (platforms == json.end() || !platforms->is_object())
        return std::unexpected(std::string("the update manifest has no \"platforms\""));
    auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end() || !entry->is_object())
        return std::unexpected("the update manifest has no package for " + std::string(platform));
    auto url = text_member(*entry, "url", true);
    auto signature = text_member(*entry, "signature", true);
    if (!url) return std::unexpected(url.error());
    if (!signature) return std::unexpected(signature.error());
    if (!url->starts_with("https://")) return std::unexpected(std::string("the update package is not on an HTTPS address"));
    Update update;
    update.url = *url;
    update.signature = *signature;
    // Version, date and notes are still unset; parse_manifest fills them in from the top level.
    return update;
}

}  // namespace

std::expected<Manifest, std::string> parse_manifest(std::string_view text, std::string_view platform) {
    // The last argument turns exceptions off, so bad syntax comes back as a discarded value. Valid
    // JSON that is not an object, such as [1], gets the same error.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::unexpected(std::string("the update manifest is not JSON"));
    auto version = text_member(json, "version", true);
    if (!version) return std::unexpected(version.error());
    if (!parse_version(*version)) return std::unexpected("the update manifest's version " + *version + " is not a semantic version");
    auto date = text_member(json, "pub_date", false);
    auto notes = text_member(json, "notes", false);
    if (!date) return std::unexpected(date.error());
    if (!notes) return std::unexpected(notes.error());
    // The empty error only fills the member until package_of gives the real result on the next
    // line.
    Manifest manifest{*version, *date, *notes, std::unexpected(std::string())};
    manifest.update = package_of(json, platform);
    // The shared details are copied in so that the Update can be passed on without its manifest.
    if (manifest.update) {
        manifest.update->version = manifest.version;
        manifest.update->pub_date = manifest.pub_date;
        manifest.update->notes = manifest.notes;
    }
    return manifest;
}

}  // namespace tk::updater
