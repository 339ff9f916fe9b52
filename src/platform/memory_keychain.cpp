/*
 * Keeps passwords in a map in memory, keyed by service and account, with a switch that makes it
 * act like a locked keychain. One mutex guards the map, the switch and the write counter, so calls
 * from several threads take turns.
 */
#include "platform/keychain.hpp"

namespace tk::platform {

namespace {
KeychainError locked() { return {"the keychain is locked"}; }
}  // namespace

std::expected<std::optional<std::string>, KeychainError> MemoryKeychain::get_password(std::string_view service,
                                                                                      std::string_view account) {
    std::lock_guard guard(mutex_);
    if (failing_) return std::unexpected(locked());
    auto it = items_.find({std::string(service), std::string(account)});
    // A missing item is a successful empty result; the error side is kept for the locked state.
    if (it == items_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
}

std::expected<void, KeychainError> MemoryKeychain::set_password(std::string_view service, std::string_view account,
                                                                std::string_view password) {
    std::lock_guard guard(mutex_);
    if (failing_) return std::unexpected(locked());
    items_[{std::string(service), std::string(account)}] = std::string(password);
    ++writes_;
    return {};
}

std::expected<void, KeychainError> MemoryKeychain::delete_password(std::string_view service,
                                                                   std::string_view account) {
    std::lock_guard guard(mutex_);
    if (failing_) return std::unexpected(locked());
    items_.erase({std::string(service), std::string(account)});
    // Counts the call even when no item matched: set, set again, then delete of an absent item
    // gives 3. A refused call returns earlier and adds nothing.
    ++writes_;
    return {};
}

void MemoryKeychain::set_failing(bool failing) {
    std::lock_guard guard(mutex_);
    failing_ = failing;
}

std::size_t MemoryKeychain::writes() const {
    std::lock_guard guard(mutex_);
    return writes_;
}

}  // namespace tk::platform
