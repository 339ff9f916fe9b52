#pragma once
// The signed-in session: the tokens in memory under a reader-writer lock, the store that keeps them across
// runs, and the lock that lets one refresh run at a time.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/keychain.hpp"

namespace tk::gateway {

struct Server;

// The stored session.
struct Tokens {
    std::string access_token;
    std::string refresh_token;
    std::uint64_t access_expires_at = 0;  // Unix seconds
    bool persistent = false;
    bool operator==(const Tokens&) const = default;
};

// The upstream token answer. An expires_in of 0 (or absent) means 60 seconds.
struct TokenPair {
    std::string access_token;
    std::string refresh_token;
    std::uint64_t expires_in = 0;
};

// Compact JSON, keys in declaration order.
std::string tokens_to_json(const Tokens& tokens);
// All four keys required, other keys ignored, a key given twice refused, nothing but white space after.
std::optional<Tokens> tokens_from_json(std::string_view text);
// Both tokens required as strings; expires_in, when present, a non-negative integer (null, a negative or a
// fractional number makes the whole answer unreadable).
std::optional<TokenPair> token_pair_from_json(const nlohmann::json& answer);
std::optional<TokenPair> token_pair_from_text(std::string_view text);

// Load, save and clear of the stored session. Failures are silent: load gives nothing, save and clear
// leave the store as it is.
class TokenStore {
public:
    virtual ~TokenStore() = default;
    virtual std::optional<Tokens> load() = 0;
    virtual void save(const Tokens& tokens) = 0;
    virtual void clear() = 0;
};

// The session as the JSON password of the keychain item (service, "session").
class KeychainTokenStore final : public TokenStore {
public:
    KeychainTokenStore(platform::Keychain& keychain, std::string service)
        : keychain_(keychain), service_(std::move(service)) {}
    std::optional<Tokens> load() override;
    void save(const Tokens& tokens) override;
    void clear() override;

private:
    platform::Keychain& keychain_;
    std::string service_;
};

inline constexpr std::string_view kSessionAccount = "session";

struct SessionSlot {
    std::unique_ptr<TokenStore> store;
    mutable std::shared_mutex tokens_lock;  // guards `tokens`; held only while it is copied or replaced
    std::optional<Tokens> tokens;
    // Every write (store and memory together) runs under this lock, so the keychain and the memory never
    // hold different sessions once a write is over. Readers never take it.
    std::mutex write_lock;
    // Held for the whole of one refresh, network call included.
    std::mutex refresh_lock;
};

// A copy of the session in memory; nullopt when signed out.
std::optional<Tokens> read_session(const SessionSlot& slot);
bool is_signed_in(const SessionSlot& slot);

// The pair's tokens, expiring at now + expires_in (0 counts as 60; the sum saturates).
Tokens tokens_from_pair(const TokenPair& pair, bool persistent);

// Saves a persistent session in the store (a non-persistent one clears it), then puts it in memory.
void store_tokens(SessionSlot& slot, const Tokens& tokens);
// Local sign-out: clears the store and the memory.
void clear_session(SessionSlot& slot);

// What a refresh may write once its exchange is over: only if the session in memory still holds the refresh
// token that was exchanged. A sign-out or a new sign-in while the refresh was in flight wins. Returns the
// session in memory afterwards.
std::optional<Tokens> store_refreshed_tokens(SessionSlot& slot, std::string_view exchanged, const Tokens& tokens);
std::optional<Tokens> clear_refreshed_session(SessionSlot& slot, std::string_view exchanged);

// Stores the token pair of a successful sign-in answer; an answer without a usable pair leaves the session.
void store_answer_tokens(Server& server, const nlohmann::json& answer, bool persistent);

// The "sub" text of the access token's payload (not verified: the session's expiry is access_expires_at).
std::optional<std::string> user_id_from_token(std::string_view access_token);
std::optional<std::string> session_user_id(std::optional<Tokens> session);

}  // namespace tk::gateway
