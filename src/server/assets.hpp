#pragma once
// Files of the page: the four built-in resources of the updater window, then the embedded web application.
#include <optional>
#include <string>
#include <string_view>

#include "base/http.hpp"
#include "context/assets.hpp"
#include "platform/app.hpp"

namespace tk::server {

// The updater window's page, script, animation and player; nullopt for any other path (matched whole and
// exactly, no query).
std::optional<base::Response> serve_updater_asset(std::string_view path);

// A file of the application's embedded web application, or 404 with no headers and an empty body.
base::Response serve_app_asset(const platform::App& app, std::string_view path);
base::Response serve_app_asset(const context::EmbeddedAssetTable& table, std::string_view path);

// The content security policy of every HTML reply of the page files.
const std::string& content_security_policy();

// True when the text after the path's last "/" holds a ".".
bool has_file_extension(std::string_view path);

// What the asset resolver found for a requested path: the file's bytes and their MIME type.
struct ResolvedAsset {
    std::string bytes;
    std::string_view mime_type;
};

// Lookup order: the name, name + ".html", name + "/index.html", then "index.html" (the single-page
// fallback). The name is the path without one trailing "/", percent-decoded, without one leading "/".
std::optional<ResolvedAsset> resolve_asset(const context::EmbeddedAssetTable& table, std::string_view path);

// The MIME type of a requested name: its extension first, then the bytes' signature, then the fallback list.
std::string_view asset_mime_type(std::string_view name, std::string_view bytes);

}  // namespace tk::server
