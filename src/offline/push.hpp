#pragma once
// The outbox push: the signed-in user's pending rows go upstream one at a time, in capture order, each with
// the same Idempotency-Key at every send (push_key), while that user stays signed in. A company whose row must
// wait sends none of its later rows in that push; accepted companies get their cached answers refreshed at the
// end.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tk::server {
struct Server;
}

namespace tk::offline {

struct OutboxRow;

void push_outbox(server::Server& server);

// The key a row is sent with: the page's own Idempotency-Key when the capture had one (the service may
// already hold the sale under it, stored by a relayed send whose answer was lost), else "offline-" + ref.
std::string push_key(const OutboxRow& row);

// What an answer does to its row.
enum class PushDecision { issued, held, retry_later, refused };

// status 200..299 reads the answer's "/offline/status"; any other status reads its "code".
PushDecision decide_push_answer(std::uint16_t status, const nlohmann::json& answer);

}  // namespace tk::offline
