/*
 * Turns session tokens from the upstream answer into the in-memory record and its stored JSON, and
 * controls how the session in force is replaced. A sign-in answer passes through
 * token_pair_from_json and tokens_from_pair to store_tokens, while a refresh ends in
 * store_refreshed_tokens or clear_refreshed_session. These writers take write_lock first and then
 * go through write_locked, which changes the store before the memory. Readers take only
 * tokens_lock, shared, and leave with a copy.
 */
#include "gateway/session.hpp"

#include <limits>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "gateway/server.hpp"

namespace tk::gateway {

std::string tokens_to_json(const Tokens& tokens) {
    // ordered_json keeps insertion order; the plain json type would sort the keys and put
    // access_expires_at first.
    nlohmann::ordered_json value;
    value["access_token"] = tokens.access_token;
    value["refresh_token"] = tokens.refresh_token;
    value["access_expires_at"] = tokens.access_expires_at;
    value["persistent"] = tokens.persistent;
    // With the replace handler, ill-formed UTF-8 in a token becomes U+FFFD; the default handler
    // would throw out of the save.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<Tokens> tokens_from_json(std::string_view text) {
    auto value = base::parse_json_unique_members(text);
    if (!value || !value->is_object()) return std::nullopt;
    auto access = value->find("access_token");
    auto refresh = value->find("refresh_token");
    auto expires = value->find("access_expires_at");
    auto persistent = value->find("persistent");
    if (access == value->end() || refresh == value->end() || expires == value->end() ||
        persistent == value->end())
        return std::nullopt;
    // Types are checked before get, which throws on a mismatch, whereas this function reports bad
    // input as nullopt.
    if (!access->is_string() || !refresh->is_string() || !persistent->is_boolean()) return std::nullopt;
    // 1700000000 is accepted, but 1.7e9 parses as a floating-point number and is refused.
    auto expires_at = base::json_unsigned(*expires);
    if (!expires_at) return std::nullopt;
    return Tokens{access->get<std::string>(), refresh->get<std::string>(), *expires_at, persistent->get<bool>()};
}

std::optional<TokenPair> token_pair_from_json(const nlohmann::json& answer) {
    if (!answer.is_object()) return std::nullopt;
    auto access = answer.find("access_token");
    auto refresh = answer.find("refresh_token");
    if (access == answer.end() || refresh == answer.end() || !access->is_string() || !refresh->is_string())
        return std::nullopt;
    // Empty strings pass here, so callers test access_token for emptiness themselves.
    TokenPair pair{access->get<std::string>(), refresh->get<std::string>(), 0};
    if (auto expires = answer.find("expires_in"); expires != answer.end()) {
        auto secs = base::json_unsigned(*expires);
        if (!secs) return std::nullopt;
        pair.expires_in = *secs;
    }
    return pair;
}

std::optional<TokenPair> token_pair_from_text(std::string_view text) {
    auto value = base::parse_json_unique_members(text);
    if (!value) return std::nullopt;
    return token_pair_from_json(*value);
}

std::optional<Tokens> KeychainTokenStore::load() {
    auto password = keychain_.get_password(service_, kSessionAccount);
    if (!password || !*password) return std::nullopt;
    if (!base::is_valid_utf8(**password)) return std::nullopt;
    return tokens_from_json(**password);
}

void KeychainTokenStore::save(const Tokens& tokens) {
    (void)keychain_.set_password(service_, kSessionAccount, tokens_to_json(tokens));
}

void KeychainTokenStore::clear() { (void)keychain_.delete_password(service_, kSessionAccount); }

std::optional<Tokens> read_session(const SessionSlot& slot) {
    // The copy is made while the guard lives, so both tokens in it belong to the same session.
    std::shared_lock guard(slot.tokens_lock);
    return slot.tokens;
}

bool is_signed_in(const SessionSlot& slot) { return read_session(slot).has_value(); }

Tokens tokens_from_pair(const TokenPair& pair, bool persistent) {
    std::uint64_t lifetime = pair.expires_in == 0 ? 60 : pair.expires_in;
    std::uint64_t now = base::now_secs();
    // Compares before adding because unsigned addition wraps: at now = 1000 the largest lifetime
    // would give 999, already expired. Ordinary values just add up: 3600 gives 4600, and 0 gives
    // 1060.
    std::uint64_t expires_at =
        lifetime > std::numeric_limits<std::uint64_t>::max() - now ? std::numeric_limits<std::uint64_t>::max()
                                                                   : now + lifetime;
    return Tokens{pair.access_token, pair.refresh_token, expires_at, persistent};
}

namespace {

// Callers hold slot.write_lock.
void write_locked(SessionSlot& slot, const std::optional<Tokens>& tokens) {
    // Clearing for a non-persistent session also removes an earlier persistent one, which would
    // otherwise outlive its replacement in the store.
    if (tokens && tokens->persistent)
        slot.store->save(*tokens);
    else
        slot.store->clear();
    // Taken only after the store call, so a slow store does not hold up readers; until the swap
    // they still get the previous session.
    std::unique_lock guard(slot.tokens_lock);
    slot.tokens = tokens;
}

// Callers hold write_lock, so the answer stays true until they write. The shared lock ends on
// return, before write_locked takes the same mutex exclusively.
bool holds_refresh_token(const SessionSlot& slot, std::string_view refresh_token) {
    std::shared_lock guard(slot.tokens_lock);
    return slot.tokens && slot.tokens->refresh_token == refresh_token;
}

}  // namespace

void store_tokens(SessionSlot& slot, const Tokens& tokens) {
    std::lock_guard writer(slot.write_lock);
    write_locked(slot, tokens);
}

void clear_session(SessionSlot& slot) {
    std::lock_guard writer(slot.write_lock);
    write_locked(slot, std::nullopt);
}

std::optional<Tokens> store_refreshed_tokens(SessionSlot& slot, std::string_view exchanged, const Tokens& tokens) {
    std::lock_guard writer(slot.write_lock);
    // Check and write are one step under write_lock. If "A" was exchanged but a sign-in has since
    // stored "B", nothing is written and "B" is returned.
    if (holds_refresh_token(slot, exchanged)) write_locked(slot, tokens);
    return read_session(slot);
}

std::optional<Tokens> clear_refreshed_session(SessionSlot& slot, std::string_view exchanged) {
    std::lock_guard writer(slot.write_lock);
    // After a sign-out the memory is empty, so the check fails, the store is left alone and
    // nullopt comes back.
    if (holds_refresh_token(slot, exchanged)) write_locked(slot, std::nullopt);
    return read_session(slot);
}

void store_answer_tokens(Server& server, const nlohmann::json& answer, bool persistent) {
    auto pair = token_pair_from_json(answer);
    if (!pair || pair->access_token.empty()) return;
    store_tokens(server.session, tokens_from_pair(*pair, persistent));
}

std::optional<std::string> user_id_from_token(std::string_view access_token) {
    auto first = access_token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    auto payload = access_token.substr(first + 1);
    // For "aaa.bbb.ccc" the first cut leaves "bbb.ccc" and this one "bbb"; without a second dot
    // the whole rest is kept.
    payload = payload.substr(0, payload.find('.'));
    while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
    // The decoder refuses "=", hence the padding is stripped first.
    auto decoded = base::base64url_decode(payload);
    if (!decoded) return std::nullopt;
    auto value = base::parse_json_bounded(*decoded);
    if (!value || !value->is_object()) return std::nullopt;
    auto sub = value->find("sub");
    if (sub == value->end() || !sub->is_string()) return std::nullopt;
    return sub->get<std::string>();
}

// Gives nullopt both when signed out and when the token has no readable "sub", so it cannot serve
// as a signed-in test.
std::optional<std::string> session_user_id(std::optional<Tokens> session) {
    if (!session) return std::nullopt;
    return user_id_from_token(session->access_token);
}

}  // namespace tk::gateway
