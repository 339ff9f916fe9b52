/*
 * Sends one request under the stored session and sorts the result into an answer, a missing
 * session or an unreachable service. send_upstream reads the session, renews it when needed, has
 * build_sync_request make the request and sends it at most twice. It leaves the shared online flag
 * alone; note_send_failure clears that flag from the failure it returned.
 */
#include "offline/send.hpp"

#include "base/random.hpp"
#include "base/time.hpp"
#include "server/refresh.hpp"
#include "server/server.hpp"
#include "server/session.hpp"

namespace tk::offline {

namespace {

using server::RefreshOutcome;

constexpr SendFailure kSignedOut{true};
constexpr SendFailure kUnreachable{false};

}  // namespace

server::UpstreamRequest build_sync_request(std::string_view method, std::string url,
                                           const std::optional<std::string>& body,
                                           const std::optional<std::string>& idempotency_key,
                                           std::string_view access_token) {
    server::UpstreamRequest request;
    request.method = std::string(method);
    request.url = std::move(url);
    request.timeout = sync_call_timeout;
    request.headers.add("Authorization", "Bearer " + std::string(access_token));
    request.headers.add("X-Request-ID", base::uuid_v4());
    if (body) {
        request.headers.add("Content-Type", "application/json");
        request.body = *body;
    }
    // Both tries of a call carry this same key, while X-Request-ID is new for each, because the
    // request is built again.
    if (idempotency_key) request.headers.add("Idempotency-Key", *idempotency_key);
    return request;
}

SendOutcome send_upstream(server::Server& server, std::string_view method, std::string_view path,
                          const std::optional<std::string>& body, const std::optional<std::string>& idempotency_key,
                          const std::optional<std::string>& user) {
    // Another user's session never carries the call: it counts as no session at all.
    auto belongs = [&](const std::optional<server::Tokens>& tokens) {
        return tokens && (!user || server::user_id_from_token(tokens->access_token) == *user);
    };
    auto session = server::read_session(server.session);
    if (!belongs(session)) return std::unexpected(kSignedOut);
    // Five seconds of margin keep the token from expiring on the way: at 1000, one that expires at
    // 1005 is renewed and one that expires at 1006 is used.
    if (session->access_expires_at <= base::now_secs() + 5) {
        auto renewed = server::refresh_session(server, session->refresh_token, std::nullopt);
        if (renewed.kind == RefreshOutcome::Kind::signed_out) return std::unexpected(kSignedOut);
        if (renewed.kind == RefreshOutcome::Kind::network_failure) return std::unexpected(kUnreachable);
        session = std::move(renewed.tokens);
        if (!belongs(session)) return std::unexpected(kSignedOut);
    }
    std::string url = server.api_base + std::string(path);
    // Holds session by reference, so the second call sends the renewed token.
    auto send = [&] {
        return server.client->send(build_sync_request(method, url, body, idempotency_key, session->access_token));
    };
    auto answer = send();
    if (!answer) return std::unexpected(kUnreachable);
    if (answer->status == 401) {
        auto renewed = server::refresh_session(server, session->refresh_token, std::nullopt);
        if (renewed.kind == RefreshOutcome::Kind::signed_out) return std::unexpected(kSignedOut);
        if (renewed.kind == RefreshOutcome::Kind::network_failure) return std::unexpected(kUnreachable);
        // An unchanged token would not help, so the 401 then goes back as an ordinary answer, as
        // does a 401 to the second try.
        if (renewed.tokens->access_token != session->access_token) {
            session = std::move(renewed.tokens);
            if (!belongs(session)) return std::unexpected(kSignedOut);
            answer = send();
            if (!answer) return std::unexpected(kUnreachable);
        }
    }
    // A status whose body was cut short counts as unreachable, so no caller parses half a body.
    if (!answer->body_complete) return std::unexpected(kUnreachable);
    return UpstreamAnswer{static_cast<std::uint16_t>(answer->status), std::move(answer->body)};
}

void note_send_failure(server::Server& server, const SendFailure& failure) {
    // Being signed out says nothing about the network, so online keeps its value.
    if (!failure.signed_out) server.offline_store.online.exchange(false);
}

}  // namespace tk::offline
