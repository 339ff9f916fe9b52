#include "gateway/refresh.hpp"

#include "base/time.hpp"
#include "gateway/server.hpp"
#include "gateway/upstream.hpp"

namespace tk::gateway {

using namespace replies;

namespace {

RefreshOutcome outcome_of(std::optional<Tokens> session) {
    if (!session) return {RefreshOutcome::Kind::signed_out, std::nullopt};
    return {RefreshOutcome::Kind::session, std::move(session)};
}

}  // namespace

RefreshOutcome refresh_session(Server& server, std::string_view refresh_token, RequestLanguage language) {
    SessionSlot& slot = server.session;
    std::lock_guard refreshing(slot.refresh_lock);

    auto current = read_session(slot);
    if (!current) return {RefreshOutcome::Kind::signed_out, std::nullopt};
    if (current->refresh_token != refresh_token && current->access_expires_at > base::now_secs() + 5)
        return {RefreshOutcome::Kind::session, current};

    UpstreamRequest request;
    request.method = "POST";
    request.url = server.api_base + "/auth/refresh";
    request.headers.add("Content-Type", "application/json");
    if (language) request.headers.add("Accept-Language", *language == Language::en ? "en" : "es");
    request.body = nlohmann::json{{"refresh_token", current->refresh_token}}.dump();
    request.secret_body = true;

    auto answer = server.client->send(request);
    if (!answer) return {RefreshOutcome::Kind::network_failure, std::nullopt};

    // Whatever the answer, a sign-out or a new sign-in made while the exchange was in flight stands: the
    // session is written only if memory still holds the refresh token that was exchanged.
    const std::string& exchanged = current->refresh_token;
    if (answer->status >= 200 && answer->status <= 299) {
        auto pair = answer->body_complete ? token_pair_from_text(answer->body) : std::nullopt;
        if (!pair || pair->access_token.empty()) return outcome_of(clear_refreshed_session(slot, exchanged));
        auto fresh = tokens_from_pair(*pair, current->persistent);
        return outcome_of(store_refreshed_tokens(slot, exchanged, fresh));
    }
    if (answer->status >= 400 && answer->status <= 499) return outcome_of(clear_refreshed_session(slot, exchanged));
    // Server trouble: the tokens stay as they are, unless the session changed meanwhile.
    auto now_held = read_session(slot);
    if (now_held && now_held->refresh_token == exchanged) return {RefreshOutcome::Kind::session, current};
    return outcome_of(std::move(now_held));
}

}  // namespace tk::gateway
