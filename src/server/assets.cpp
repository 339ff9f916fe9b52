/*
 * Turns a request path into a web reply from embedded files. An app path is decoded, tried against
 * a table under a few candidate names, given a media type by extension, content or default, and
 * wrapped with its headers. Updater paths are instead matched exactly against a fixed list. HTML
 * replies of both kinds carry the same content security policy.
 */
#include "server/assets.hpp"

#include <array>

#include "base/text.hpp"
#include "context/config.hpp"
#include "updater/page/resources.hpp"

namespace tk::server {

namespace {

struct BuiltInResource {
    std::string_view path;
    std::string_view content_type;
    std::string_view (*bytes)();
};

constexpr BuiltInResource kUpdaterResources[] = {
    {"/_updater", "text/html; charset=utf-8", updater::updater_page_html},
    {"/_updater/updater.js", "text/javascript; charset=utf-8", updater::updater_page_script},
    {"/_updater/tandeko.json", "application/json", updater::updater_animation},
    {"/_updater/lottie_light.min.js", "text/javascript; charset=utf-8", updater::animation_player},
};

std::string extension_of(std::string_view name) {
    // Without a dot the whole name serves as the extension, so a file named "css" counts as one. A
    // dot in a folder name can yield a piece such as "2/app" from "v1.2/app", which matches no
    // entry.
    auto dot = name.rfind('.');
    return base::ascii_lowercase(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

bool is_html_space(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }

// The opening tags by which a document is recognised as HTML: after leading white space, one of them in any
// letter case, followed by a space or ">" (a comment needs no terminator).
bool looks_like_html(std::string_view bytes) {
    static constexpr std::string_view kTags[] = {
        "<!doctype html", "<html", "<head", "<script", "<iframe", "<h1", "<div", "<font",
        "<table", "<a", "<style", "<title", "<b", "<body", "<br", "<p",
    };
    std::size_t start = 0;
    while (start < bytes.size() && is_html_space(static_cast<unsigned char>(bytes[start]))) ++start;
    auto rest = bytes.substr(start);
    if (rest.starts_with("<!--")) return true;
    for (auto tag : kTags) {
        // The character after the tag must exist and decides: "<body>" fails for "<b", as "o"
        // follows, and is then found under "<body"; "<article>" fails for "<a".
        if (rest.size() <= tag.size() || !base::iequals_ascii(rest.substr(0, tag.size()), tag)) continue;
        char after = rest[tag.size()];
        if (after == ' ' || after == '>') return true;
    }
    return false;
}

struct Signature {
    std::size_t offset;
    // A magic that starts with a zero byte needs its length given: made from a plain literal it
    // would come out empty and match any file long enough for its offset.
    std::string_view magic;
    std::string_view mime_type;
};

// Binary signatures of the kinds a web application ships.
constexpr Signature kSignatures[] = {
    {0, std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
    {0, "\xFF\xD8\xFF", "image/jpeg"},
    {0, "GIF87a", "image/gif"},
    {0, "GIF89a", "image/gif"},
    {8, "WEBP", "image/webp"},
    {0, "wOFF", "application/font-woff"},
    {0, "wOF2", "application/font-woff"},
    {0, "%PDF-", "application/pdf"},
    {0, std::string_view("\0asm", 4), "application/wasm"},
    {0, std::string_view("PK\x03\x04", 4), "application/zip"},
    {0, "\x1F\x8B", "application/gzip"},
    {4, "ftyp", "video/mp4"},
};

std::optional<std::string_view> sniff(std::string_view bytes) {
    for (const auto& signature : kSignatures) {
        // The entry at offset 8 also needs RIFF at the start, a container that other formats
        // share; a WAVE file passes here but lacks the magic.
        if (signature.offset == 8 && !bytes.starts_with("RIFF")) continue;
        // The length is tested first because substr throws when the offset lies past the end.
        if (bytes.size() >= signature.offset + signature.magic.size() &&
            bytes.substr(signature.offset, signature.magic.size()) == signature.magic)
            return signature.mime_type;
    }
    if (looks_like_html(bytes)) return "text/html";
    return std::nullopt;
}

base::Response found_reply(ResolvedAsset asset) {
    base::Response reply{200, {}, std::move(asset.bytes)};
    reply.headers.add("Content-Type", std::string(asset.mime_type));
    // Browsers must then keep to the type given instead of guessing from the content, so the
    // choice made in asset_mime_type counts.
    reply.headers.add("X-Content-Type-Options", "nosniff");
    if (asset.mime_type.starts_with("text/html")) {
        reply.headers.add("Content-Security-Policy", content_security_policy());
        reply.headers.add("Cache-Control", "no-cache");
    }
    return reply;
}

}  // namespace

std::string_view asset_mime_type(std::string_view name, std::string_view bytes) {
    const std::string extension = extension_of(name);
    struct ByExtension {
        std::string_view extension, mime_type;
    };
    static constexpr ByExtension kText[] = {
        {"css", "text/css"},          {"less", "text/css"},          {"sass", "text/css"},
        {"styl", "text/css"},         {"csv", "text/csv"},           {"html", "text/html"},
        {"js", "text/javascript"},    {"mjs", "text/javascript"},    {"json", "application/json"},
        {"jsonld", "application/ld+json"}, {"svg", "image/svg+xml"}, {"txt", "text/plain"},
    };
    static constexpr ByExtension kFallback[] = {
        {"bin", "application/octet-stream"},
        {"ico", "image/vnd.microsoft.icon"},
        {"mp4", "video/mp4"},
        {"rtf", "application/rtf"},
    };
    // Text kinds go by extension before the content is looked at: a .js file that begins with
    // "<!--" would otherwise be taken for HTML.
    for (const auto& entry : kText)
        if (entry.extension == extension) return entry.mime_type;
    if (auto sniffed = sniff(bytes)) return *sniffed;
    // These come after the content, so a .ico file that holds a PNG is sent as image/png.
    for (const auto& entry : kFallback)
        if (entry.extension == extension) return entry.mime_type;
    return "text/html";
}

const std::string& content_security_policy() {
    static const std::string policy = [] {
        // Built on the first call and kept, so the configuration has to be in place by then.
        // map_sources goes unchanged into two directives and must be a list parted by spaces; a
        // semicolon in it would end the directive.
        const std::string_view sources = context::config().map_sources;
        std::string text = "default-src 'self'; script-src ";
        text += "'self'";
        text += " ";
        text += sources;
        text += "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; font-src 'self' data:; "
                "connect-src ";
        text += "'self'";
        text += " ";
        text += sources;
        text += "; frame-src 'self' blob:; worker-src 'self' blob:; object-src 'none'; base-uri 'self'; "
                "form-action 'self'";
        return text;
    }();
    return policy;
}

bool has_file_extension(std::string_view path) {
    auto slash = path.rfind('/');
    auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return last.find('.') != std::string_view::npos;
}

std::optional<ResolvedAsset> resolve_asset(const context::EmbeddedAssetTable& table, std::string_view path) {
    // "/docs/" becomes "/docs", and "/" becomes empty and so index.html. This comes before
    // decoding, so an encoded slash at the end stays.
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = base::percent_decode_lossy(path);
    std::string name = decoded.empty() ? std::string("index.html") : decoded.substr(decoded.starts_with('/') ? 1 : 0);
    auto key = [](std::string candidate) { return candidate.starts_with('/') ? candidate : "/" + candidate; };
    // For "/shop/cart" these are "/shop/cart", "/shop/cart.html", "/shop/cart/index.html" and last
    // the main page, so a route known only to the page's own script still loads it.
    const std::string candidates[] = {key(name), key(name + ".html"), key(name + "/index.html"), "/index.html"};
    for (const auto& candidate : candidates) {
        if (auto bytes = table.get(candidate)) {
            // The type follows the requested name, not the candidate: "/about" found as
            // "/about.html" is typed by its content or the default. It is worked out before the
            // bytes are moved away.
            auto mime_type = asset_mime_type(name, *bytes);
            return ResolvedAsset{std::move(*bytes), mime_type};
        }
    }
    return std::nullopt;
}

std::optional<base::Response> serve_updater_asset(std::string_view path) {
    for (const auto& resource : kUpdaterResources) {
        // Compared as it stands, without decoding or trimming: "/_updater/" with its last slash is
        // not found here.
        if (resource.path != path) continue;
        base::Response reply{200, {}, std::string(resource.bytes())};
        reply.headers.add("Content-Type", std::string(resource.content_type));
        reply.headers.add("X-Content-Type-Options", "nosniff");
        reply.headers.add("Cache-Control", "no-store");
        if (resource.content_type.starts_with("text/html"))
            reply.headers.add("Content-Security-Policy", content_security_policy());
        return reply;
    }
    return std::nullopt;
}

base::Response serve_app_asset(const context::EmbeddedAssetTable& table, std::string_view path) {
    auto asset = resolve_asset(table, path);
    if (!asset && !has_file_extension(path)) asset = resolve_asset(table, "index.html");
    if (!asset) return base::Response{404, {}, {}};
    return found_reply(std::move(*asset));
}

base::Response serve_app_asset(const platform::App& app, std::string_view path) {
    // Used when the app has no table: its lookup finds no file, so a path ends in the empty 404
    // reply.
    static const context::EmbeddedAssetTable kNoFiles(
        [](std::string_view) -> const context::AssetRecord* { return nullptr; }, {});
    const auto* table = app.context().assets;
    return serve_app_asset(table ? *table : kNoFiles, path);
}

}  // namespace tk::server
