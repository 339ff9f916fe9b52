/*
 * Retries the offline queue on request. The user is read before the sync pass, so a session change
 * during it does not alter whose status is reported.
 */
#include "server/sync_route.hpp"

#include "gateway/session.hpp"
#include "offline/outbox.hpp"
#include "replies/reply.hpp"
#include "server/router.hpp"

namespace tk::server {

using namespace gateway;
using namespace replies;

base::Response offline_sync_route(RouteContext& context) {
    Server& server = context.server;
    auto user = session_user_id(read_session(server.session));
    offline::retry_failed_outbox(server.offline_store);
    // Either hook may be unset; without a probe the pass is skipped and the status is still
    // answered.
    if (server.sync.probe_online && server.sync.probe_online(server)) {
        server.offline_store.online.exchange(true);
        if (server.sync.run_sync_pass) server.sync.run_sync_pass(server);
    }
    return json_response(200, offline::offline_status(server.offline_store, user));
}

}  // namespace tk::server
