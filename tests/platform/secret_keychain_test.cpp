// Runs against the keyring that scripts/with-test-services starts (a private D-Bus session with an
// unlocked gnome-keyring).
#include "platform/secret_keychain.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/random.hpp"
#include "base/text.hpp"

namespace tk::platform {

namespace {

// A service name no other test uses, so tests may run side by side on one keyring.
std::string unique_service() { return "org.tandeko.test." + base::hex_lower(*base::random_bytes(8)); }

// A collection of its own, made and locked through gnome-keyring's prompt-free interface, so that the
// shared default keyring stays unlocked for every other test.
class LockedCollection {
public:
    LockedCollection() {
        GError* error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus_ == nullptr) {
            fail(error);
            return;
        }
        GVariant* session = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                                 g_variant_new("(sv)", "plain", g_variant_new_string("")));
        if (session == nullptr) return;
        const gchar* session_path = nullptr;
        GVariant* output = nullptr;
        g_variant_get(session, "(v&o)", &output, &session_path);
        session_path_ = session_path;
        g_variant_unref(output);
        g_variant_unref(session);

        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                              g_variant_new_string("tk-locked-test"));
        GVariant* made = call("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                              "CreateWithMasterPassword", g_variant_new("(a{sv}@(oayays))", &properties, master()));
        if (made == nullptr) return;
        const gchar* path = nullptr;
        g_variant_get(made, "(&o)", &path);
        path_ = path;
        g_variant_unref(made);
    }
    ~LockedCollection() {
        if (bus_ != nullptr) g_object_unref(bus_);
    }

    // Stores an item under (service, account) in this collection, then locks the collection.
    bool add_item_and_lock(const std::string& service_name, const std::string& account) {
        if (path_.empty()) return false;
        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&attributes, "{ss}", "service", service_name.c_str());
        g_variant_builder_add(&attributes, "{ss}", "account", account.c_str());
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                              g_variant_new_string("locked test item"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                              g_variant_builder_end(&attributes));
        GVariant* item = call(path_.c_str(), "org.freedesktop.Secret.Collection", "CreateItem",
                              g_variant_new("(a{sv}@(oayays)b)", &properties, master(), FALSE));
        if (item == nullptr) return false;
        g_variant_unref(item);
        const gchar* paths[] = {path_.c_str()};
        GVariant* locked = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                                g_variant_new("(@ao)", g_variant_new_objv(paths, 1)));
        if (locked == nullptr) return false;
        g_variant_unref(locked);
        return true;
    }

private:
    GVariant* master() {
        return g_variant_new("(o@ay@ays)", session_path_.c_str(),
                             g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                             g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "pw", 2, 1), "text/plain");
    }
    GVariant* call(const char* path, const char* interface, const char* method, GVariant* args) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", path, interface, method, args,
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (reply == nullptr) fail(error);
        return reply;
    }
    void fail(GError* error) {
        ADD_FAILURE() << (error != nullptr ? error->message : "failed");
        g_clear_error(&error);
    }

    GDBusConnection* bus_ = nullptr;
    std::string session_path_;
    std::string path_;
};

// "error", "none" or the password: one comparable text for every outcome of a read.
std::string read(Keychain& keychain, const std::string& service, const std::string& account) {
    auto got = keychain.get_password(service, account);
    if (!got) return "error";
    return got->value_or("none");
}

}  // namespace

TEST(SecretKeychain, StoresReplacesAndDeletesItems) {
    SecretKeychain keychain;
    auto service = unique_service();
    EXPECT_EQ(read(keychain, service, "offline-store"), "none");

    std::string key = base::hex_lower(*base::random_bytes(32));
    ASSERT_TRUE(keychain.set_password(service, "offline-store", key));
    std::string session = R"({"access_token":"a'b\"c ñ","persistent":true})";
    ASSERT_TRUE(keychain.set_password(service, "session", session));
    EXPECT_EQ(read(keychain, service, "offline-store"), key);
    EXPECT_EQ(read(keychain, service, "session"), session);
    EXPECT_EQ(read(keychain, unique_service(), "session"), "none");

    ASSERT_TRUE(keychain.set_password(service, "session", "second"));
    EXPECT_EQ(read(keychain, service, "session"), "second");

    // Another client of the same keyring sees one item with the new secret.
    SecretKeychain other;
    EXPECT_EQ(read(other, service, "session"), "second");

    ASSERT_TRUE(keychain.delete_password(service, "session"));
    EXPECT_EQ(read(keychain, service, "session"), "none");
    EXPECT_TRUE(keychain.delete_password(service, "session"));
    EXPECT_EQ(read(keychain, service, "offline-store"), key);
    EXPECT_TRUE(keychain.delete_password(service, "offline-store"));
}

TEST(SecretKeychain, AnAbsentServiceIsAnErrorNotAMissingItem) {
    // libsecret looks the service's bus name up at every opening.
    ASSERT_EQ(setenv("SECRET_SERVICE_BUS_NAME", "org.tandeko.test.NoSuchSecretService", 1), 0);
    SecretKeychain keychain;
    auto got = keychain.get_password("org.tandeko.test", "offline-store");
    ASSERT_FALSE(got);
    EXPECT_FALSE(got.error().message.empty());
    EXPECT_FALSE(keychain.set_password("org.tandeko.test", "offline-store", "k"));
    EXPECT_FALSE(keychain.delete_password("org.tandeko.test", "offline-store"));
    unsetenv("SECRET_SERVICE_BUS_NAME");
    EXPECT_EQ(read(keychain, unique_service(), "offline-store"), "none");
}

TEST(SecretKeychain, ALockedItemIsAnErrorNotAMissingItem) {
    auto service = unique_service();
    LockedCollection collection;
    ASSERT_TRUE(collection.add_item_and_lock(service, "offline-store"));

    SecretKeychain keychain;
    auto got = keychain.get_password(service, "offline-store");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "the keyring is locked");
    // Neither a second item beside the locked one nor a delete behind its back.
    EXPECT_FALSE(keychain.set_password(service, "offline-store", "new"));
    EXPECT_FALSE(keychain.delete_password(service, "offline-store"));
    EXPECT_FALSE(keychain.get_password(service, "offline-store"));
}

}  // namespace tk::platform
