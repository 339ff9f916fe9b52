#pragma once
// The signed-in session: the tokens in memory under a reader-writer lock, the store that keeps them, and
// the lock that lets one refresh run at a time.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace tk::server {

struct Tokens {
    std::string access_token;
    std::string refresh_token;
    std::uint64_t access_expires_at = 0;  // Unix seconds
    bool persistent = false;
    bool operator==(const Tokens&) const = default;
};

// Load, save and clear of the stored session.
class TokenStore {
public:
    virtual ~TokenStore() = default;
    // nullopt when there is no stored session or it cannot be read.
    virtual std::optional<Tokens> load_tokens() = 0;
    virtual std::expected<void, std::string> save_tokens(const Tokens& tokens) = 0;
    virtual std::expected<void, std::string> clear_tokens() = 0;
};

struct SessionSlot {
    std::unique_ptr<TokenStore> store;
    mutable std::shared_mutex tokens_lock;
    std::optional<Tokens> tokens;
    // Held for the whole of one refresh, network call included.
    std::mutex refresh_lock;
};

// A copy of the tokens in memory.
std::optional<Tokens> read_session(const SessionSlot& slot);
bool is_signed_in(const SessionSlot& slot);

}  // namespace tk::server
