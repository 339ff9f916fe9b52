// Runs against the keyring that scripts/with-test-services starts (a private D-Bus session with an
// unlocked gnome-keyring).
#include "platform/secret_keychain.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/random.hpp"
#include "base/text.hpp"
#include "keyring_control.hpp"

namespace tk::platform {

namespace {

// "error", "none" or the password: one comparable text for every outcome of a read.
std::string read(Keychain& keychain, const std::string& service, const std::string& account) {
    auto got = keychain.get_password(service, account);
    if (!got) return "error";
    return got->value_or("none");
}

}  // namespace

TEST(SecretKeychain, StoresReplacesAndDeletesItems) {
    SecretKeychain keychain;
    auto service = test::unique_service();
    EXPECT_EQ(read(keychain, service, "offline-store"), "none");

    std::string key = base::hex_lower(*base::random_bytes(32));
    ASSERT_TRUE(keychain.set_password(service, "offline-store", key));
    std::string session = R"({"access_token":"a'b\"c ñ","persistent":true})";
    ASSERT_TRUE(keychain.set_password(service, "session", session));
    EXPECT_EQ(read(keychain, service, "offline-store"), key);
    EXPECT_EQ(read(keychain, service, "session"), session);
    EXPECT_EQ(read(keychain, test::unique_service(), "session"), "none");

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
    EXPECT_EQ(read(keychain, test::unique_service(), "offline-store"), "none");
}

TEST(SecretKeychain, ALockedItemIsAnErrorNotAMissingItem) {
    auto service = test::unique_service();
    // A collection of its own, so the default keyring stays unlocked for every other test.
    test::KeyringControl keyring;
    auto collection = keyring.create_collection();
    ASSERT_TRUE(keyring.add_item(collection, service, "offline-store", "hidden"));
    ASSERT_TRUE(keyring.lock(collection));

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
