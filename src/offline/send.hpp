#pragma once
// The authenticated upstream call of the sync side (the outbox push, the catalog sync and the cache refresh):
// the session's token, renewed when it is about to expire and once after a 401, and a 30-second limit.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "server/upstream.hpp"

namespace tk::server {
struct Server;
}

namespace tk::offline {

inline constexpr std::chrono::seconds sync_call_timeout{30};

struct UpstreamAnswer {
    std::uint16_t status = 0;
    std::string body;
};

// signed_out: there is no session to send with (none stored, or the refresh signed the user out). Otherwise
// the service could not be reached, and the caller clears `online`.
struct SendFailure {
    bool signed_out = false;
};

using SendOutcome = std::expected<UpstreamAnswer, SendFailure>;

// path begins with "/" and is appended to the API base as it stands. With a user, the call goes only under a
// session of that user: when the session in use (as found, or after a refresh) is another's, it fails
// signed_out without sending.
SendOutcome send_upstream(server::Server& server, std::string_view method, std::string_view path,
                          const std::optional<std::string>& body = std::nullopt,
                          const std::optional<std::string>& idempotency_key = std::nullopt,
                          const std::optional<std::string>& user = std::nullopt);

// Bearer token, a new X-Request-ID, the 30-second limit; a body goes as JSON.
server::UpstreamRequest build_sync_request(std::string_view method, std::string url,
                                           const std::optional<std::string>& body,
                                           const std::optional<std::string>& idempotency_key,
                                           std::string_view access_token);

// Clears `online` after a failure that is not for lack of a session.
void note_send_failure(server::Server& server, const SendFailure& failure);

}  // namespace tk::offline
