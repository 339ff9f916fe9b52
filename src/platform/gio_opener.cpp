/*
 * Turns paths into file URIs and passes URIs to a launcher, reporting failures as text. A reveal
 * runs as a chain of GIO callbacks: bus lookup, then the ShowItems call, then the reply. One heap
 * object carries its data through the chain, and a failure at either step falls back to opening
 * the folder.
 */
#include "platform/gio_opener.hpp"

#include <gio/gio.h>

namespace tk::platform {

namespace {

constexpr int kFileManagerTimeoutMs = 3000;

std::expected<void, std::string> launch_default(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    std::string message = error ? error->message : "no handler";
    g_clear_error(&error);
    return std::unexpected(message);
}

// A URI needs an absolute path, so a relative one is resolved against the current directory first.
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

// One reveal in flight, from the bus lookup to the file manager's answer; freed at its end.
struct Reveal {
    std::string uri;
    std::filesystem::path folder;
    GioOpener::Launcher launch;
    GioOpener::RevealDone revealed;

    // Call once and touch nothing of the object afterwards, since it deletes itself. A folder that
    // fails to open is ignored; the hook still gets false.
    void finish(bool shown) {
        if (!shown) {
            auto folder_uri = file_uri(folder);
            if (folder_uri) (void)launch(*folder_uri);
        }
        if (revealed) revealed(shown);
        delete this;
    }
};

// An error reply and a timeout both give a null reply, so either one opens the folder.
void on_shown(GObject* bus, GAsyncResult* result, gpointer data) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    if (reply) g_variant_unref(reply);
    static_cast<Reveal*>(data)->finish(reply != nullptr);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    auto* reveal = static_cast<Reveal*>(data);
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (!bus) {
        reveal->finish(false);
        return;
    }
    // The array must end in null; g_variant_new copies the strings, so it may be local.
    const gchar* uris[] = {reveal->uri.c_str(), nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, on_shown, reveal);
    g_object_unref(bus);  // the call holds its own reference until it ends
}

}  // namespace

// An empty launcher is replaced here, so launch_ can be called unchecked; revealed_ may stay
// empty.
GioOpener::GioOpener(Launcher launch, RevealDone revealed)
    : launch_(launch ? std::move(launch) : Launcher(launch_default)), revealed_(std::move(revealed)) {}

std::expected<void, std::string> GioOpener::open_url(std::string_view url) { return launch_(std::string(url)); }

std::expected<void, std::string> GioOpener::open_path(const std::filesystem::path& path) {
    auto uri = file_uri(path);
    if (!uri) return std::unexpected(uri.error());
    return launch_(*uri);
}

std::expected<void, std::string> GioOpener::reveal_path(const std::filesystem::path& path) {
    auto uri = file_uri(path);
    if (!uri) return std::unexpected(uri.error());
    // Holds copies of both hooks, so the callbacks never use the opener itself. For /tmp/a.pdf the
    // fallback folder is /tmp.
    auto* reveal = new Reveal{*uri, std::filesystem::absolute(path).parent_path(), launch_, revealed_};
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, reveal);
    return {};
}

}  // namespace tk::platform
