#pragma once
// The system keychain on the freedesktop Secret Service (libsecret): generic password items with the
// attributes service and account.
//
// It never prompts: a locked item or a locked default collection is an error, as is a service that cannot
// be reached, so "not found" always comes from a search of an unlocked service. The service is the
// session bus's org.freedesktop.secrets (libsecret reads SECRET_SERVICE_BUS_NAME for another name).
#include <optional>
#include <string>

#include "platform/keychain.hpp"

namespace tk::platform {

class SecretKeychain final : public Keychain {
public:
    std::expected<std::optional<std::string>, KeychainError> get_password(std::string_view service,
                                                                          std::string_view account) override;
    std::expected<void, KeychainError> set_password(std::string_view service, std::string_view account,
                                                    std::string_view password) override;
    std::expected<void, KeychainError> delete_password(std::string_view service, std::string_view account) override;
};

}  // namespace tk::platform
