#pragma once
// Generic password items of the system keychain. "Not found" is a value, never an error; a locked or
// absent secret service is an error, so a missing key is never mistaken for a first run.
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tk::platform {

struct KeychainError {
    std::string message;
};

class Keychain {
public:
    virtual ~Keychain() = default;
    // The password of (service, account), nullopt when no such item exists.
    virtual std::expected<std::optional<std::string>, KeychainError> get_password(std::string_view service,
                                                                                  std::string_view account) = 0;
    virtual std::expected<void, KeychainError> set_password(std::string_view service, std::string_view account,
                                                            std::string_view password) = 0;
    // Deleting an item that does not exist succeeds.
    virtual std::expected<void, KeychainError> delete_password(std::string_view service,
                                                               std::string_view account) = 0;
};

// Keeps items in memory; tests can make it fail like a locked service.
class MemoryKeychain final : public Keychain {
public:
    std::expected<std::optional<std::string>, KeychainError> get_password(std::string_view service,
                                                                          std::string_view account) override;
    std::expected<void, KeychainError> set_password(std::string_view service, std::string_view account,
                                                    std::string_view password) override;
    std::expected<void, KeychainError> delete_password(std::string_view service, std::string_view account) override;

    void set_failing(bool failing);
    std::size_t writes() const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
    bool failing_ = false;
    std::size_t writes_ = 0;
};

}  // namespace tk::platform
