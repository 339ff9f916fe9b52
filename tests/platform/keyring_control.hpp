/*
 * Drives the Secret Service over the session bus so that tests can prepare collections, items,
 * locks and the default alias. Constructing the controller connects and opens a session, whose
 * path then goes into each secret that is sent. Requests pass through one helper that turns a
 * D-Bus error into a non-fatal test failure, after which the public methods return an empty string
 * or false. An empty collection path is refused up front, so a failed creation does not lead to
 * further calls with a bad path.
 */
#pragma once
// Test-side control of the gnome-keyring that scripts/with-test-services starts, through its prompt-free
// interface: collections with a password, items in them, locking and the default alias. Every failure
// is a test failure.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

#include "base/random.hpp"
#include "base/text.hpp"

namespace tk::platform::test {

// A service name no other test uses, so tests may run side by side on one keyring.
inline std::string unique_service() { return "org.tandeko.test." + base::hex_lower(*base::random_bytes(8)); }

class KeyringControl {
public:
    // If the bus or the session can't be had, the failure is recorded and session_path_ stays
    // empty, which create_collection() checks before it does anything.
    KeyringControl() {
        GError* error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus_ == nullptr) {
            fail(error);
            return;
        }
        // The "plain" algorithm sends secrets over the bus unencrypted, so no key exchange is
        // needed and the output that comes back is dropped.
        GVariant* session = call(service_path, service_interface, "OpenSession",
                                 g_variant_new("(sv)", "plain", g_variant_new_string("")));
        if (session == nullptr) return;
        const gchar* path = nullptr;
        GVariant* output = nullptr;
        // The v item yields a new reference that must be released, while &o only points into the
        // reply. The path is therefore copied into session_path_ before the reply is unreferenced.
        g_variant_get(session, "(v&o)", &output, &path);
        session_path_ = path;
        g_variant_unref(output);
        g_variant_unref(session);
    }
    ~KeyringControl() {
        if (bus_ != nullptr) g_object_unref(bus_);
    }
    // The destructor gives up one reference to bus_; a copy would give up the same one a second
    // time.
    KeyringControl(const KeyringControl&) = delete;
    KeyringControl& operator=(const KeyringControl&) = delete;

    // The object path of a new, unlocked collection ("" on failure).
    std::string create_collection() {
        if (session_path_.empty()) return {};
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                              g_variant_new_string("tk test collection"));
        // g_variant_new consumes the builder passed for a{sv}, so it needs no clearing afterwards.
        GVariant* made = call(service_path, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                              "CreateWithMasterPassword", g_variant_new("(a{sv}@(oayays))", &properties, master("")));
        if (made == nullptr) return {};
        const gchar* path = nullptr;
        g_variant_get(made, "(&o)", &path);
        std::string out = path;
        g_variant_unref(made);
        return out;
    }

    bool add_item(const std::string& collection, const std::string& service, const std::string& account,
                  const std::string& secret) {
        if (collection.empty()) return false;
        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&attributes, "{ss}", "service", service.c_str());
        g_variant_builder_add(&attributes, "{ss}", "account", account.c_str());
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                              g_variant_new_string("tk test item"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                              g_variant_builder_end(&attributes));
        // The final FALSE is the replace flag: adding an item with the same service and account
        // again makes another one instead of overwriting the first.
        return done(call(collection.c_str(), "org.freedesktop.Secret.Collection", "CreateItem",
                         g_variant_new("(a{sv}@(oayays)b)", &properties, master(secret), FALSE)));
    }

    bool lock(const std::string& collection) {
        if (collection.empty()) return false;
        const gchar* paths[] = {collection.c_str()};
        return done(call(service_path, service_interface, "Lock", g_variant_new("(@ao)", g_variant_new_objv(paths, 1))));
    }

    // The collection behind the alias "default" ("" on failure).
    std::string default_alias() {
        // When no default is set, the service answers "/", which is returned as it is. Handing "/"
        // to set_default_alias() removes the alias, so a saved value can be put back in either
        // case.
        GVariant* reply = call(service_path, service_interface, "ReadAlias", g_variant_new("(s)", "default"));
        if (reply == nullptr) return {};
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        std::string out = path;
        g_variant_unref(reply);
        return out;
    }

    bool set_default_alias(const std::string& collection) {
        if (collection.empty()) return false;
        return done(
            call(service_path, service_interface, "SetAlias", g_variant_new("(so)", "default", collection.c_str())));
    }

private:
    static constexpr const char* service_path = "/org/freedesktop/secrets";
    static constexpr const char* service_interface = "org.freedesktop.Secret.Service";

    // Builds the Secret structure: session path, algorithm parameters (none for a plain session),
    // value and content type. The value is passed by length, so a zero byte inside it survives.
    // The result is floating and is taken over by the g_variant_new call it is placed in.
    GVariant* master(const std::string& secret) {
        return g_variant_new("(o@ay@ays)", session_path_.c_str(),
                             g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                             g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, secret.data(), secret.size(), 1),
                             "text/plain");
    }
    // Takes over floating args, and gives the caller a reply to unreference, or null once the
    // failure has been recorded. It blocks for at most 10 seconds.
    GVariant* call(const char* path, const char* interface, const char* method, GVariant* args) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", path, interface, method, args,
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (reply == nullptr) fail(error);
        return reply;
    }
    // For callers that need only to know that the call was answered: it releases the reply without
    // reading its contents.
    static bool done(GVariant* reply) {
        if (reply == nullptr) return false;
        g_variant_unref(reply);
        return true;
    }
    // Takes ownership of error and frees it; null is accepted and reported as "failed".
    static void fail(GError* error) {
        ADD_FAILURE() << (error != nullptr ? error->message : "failed");
        g_clear_error(&error);
    }

    GDBusConnection* bus_ = nullptr;
    std::string session_path_;
};

}  // namespace tk::platform::test
