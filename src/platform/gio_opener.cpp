/*
 * Passes URLs unchanged, and paths as file URIs, to one GIO launch call that returns GLib's error
 * text on failure. Revealing a file first makes a blocking session bus call, and without a bus or
 * a reply ends in that same launch, on the parent folder.
 */
#include "platform/gio_opener.hpp"

#include <gio/gio.h>

namespace tk::platform {

namespace {

// Bounds how long reveal_path blocks its caller before it falls back to the folder.
constexpr int kFileManagerTimeoutMs = 3000;

std::expected<void, std::string> launch(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    // Copied before g_clear_error frees the original.
    std::string message = error ? error->message : "no handler";
    g_clear_error(&error);
    return std::unexpected(message);
}

std::expected<std::string, std::string> file_uri(const std::filesystem::path& path) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, &error);
    if (!uri) {
        std::string message = error ? error->message : "not a file path";
        g_clear_error(&error);
        return std::unexpected(message);
    }
    std::string text = uri;
    g_free(uri);
    return text;
}

}  // namespace

std::expected<void, std::string> GioOpener::open_url(std::string_view url) { return launch(std::string(url)); }

std::expected<void, std::string> GioOpener::open_path(const std::filesystem::path& path) {
    auto uri = file_uri(path);
    if (!uri) return std::unexpected(uri.error());
    return launch(*uri);
}

std::expected<void, std::string> GioOpener::reveal_path(const std::filesystem::path& path) {
    auto uri = file_uri(path);
    if (!uri) return std::unexpected(uri.error());
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        // The "^as" format reads strings up to the null terminator.
        const gchar* uris[] = {uri->c_str(), nullptr};
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs,
            nullptr, nullptr);
        g_object_unref(bus);
        if (reply) {
            g_variant_unref(reply);
            return {};
        }
    }
    // Made absolute first, since a bare "b.pdf" has an empty parent.
    return open_path(std::filesystem::absolute(path).parent_path());
}

}  // namespace tk::platform
