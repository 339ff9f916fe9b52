// Changes the default keyring of the shared test keyring for a moment, so it runs alone (RUN_SERIAL).
#include <gtest/gtest.h>

#include "keyring_control.hpp"
#include "platform/secret_keychain.hpp"

namespace tk::platform {

TEST(SecretKeychain, ALockedDefaultKeyringIsAnErrorNotAMissingItem) {
    test::KeyringControl keyring;
    std::string original = keyring.default_alias();
    ASSERT_FALSE(original.empty());
    auto collection = keyring.create_collection();
    ASSERT_TRUE(keyring.lock(collection));
    ASSERT_TRUE(keyring.set_default_alias(collection));
    struct Restore {
        test::KeyringControl& keyring;
        std::string original;
        ~Restore() { EXPECT_TRUE(keyring.set_default_alias(original)); }
    } restore{keyring, original};

    // No item matches, but a locked keyring might hold it: that is not "not found", and no item is made
    // beside it.
    SecretKeychain keychain;
    auto service = test::unique_service();
    auto got = keychain.get_password(service, "offline-store");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "the keyring is locked");
    EXPECT_FALSE(keychain.set_password(service, "offline-store", "new"));
}

}  // namespace tk::platform
