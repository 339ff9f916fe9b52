#include "updater/manifest.hpp"

#include <nlohmann/json.hpp>

#include "updater/version.hpp"

namespace tk::updater {

namespace {

std::expected<std::string, std::string> text_member(const nlohmann::json& object, const char* name, bool required) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        if (required) return std::unexpected(std::string("the update manifest has no \"") + name + "\"");
        return std::string();
    }
    if (!it->is_string()) return std::unexpected(std::string("the update manifest's \"") + name + "\" is not a text");
    return it->get<std::string>();
}

}  // namespace

std::expected<Update, std::string> parse_manifest(std::string_view text, std::string_view platform) {
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::unexpected(std::string("the update manifest is not JSON"));
    Update update;
    auto version = text_member(json, "version", true);
    if (!version) return std::unexpected(version.error());
    if (!parse_version(*version)) return std::unexpected("the update manifest's version " + *version + " is not a semantic version");
    update.version = *version;
    auto date = text_member(json, "pub_date", false);
    auto notes = text_member(json, "notes", false);
    if (!date) return std::unexpected(date.error());
    if (!notes) return std::unexpected(notes.error());
    update.pub_date = *date;
    update.notes = *notes;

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
    update.url = *url;
    update.signature = *signature;
    return update;
}

}  // namespace tk::updater
