// The route table of the program's own API. Each entry names its handler; a path with another method, or a
// path that is not here, answers 404.
#include "server/offline_routes.hpp"
#include "server/reply.hpp"
#include "server/router.hpp"
#include "server/session.hpp"
#include "server/sync_route.hpp"

namespace tk::server {

namespace {

base::Response session_route(RouteContext& context) {
    return json_response(200, {{"signed_in", is_signed_in(context.server.session)}});
}

constexpr Route kRoutes[] = {
    {"desktop/session", "GET", session_route},
    {"desktop/offline/status", "GET", offline_status_route},
    {"desktop/offline/outbox", "GET", offline_outbox_route},
    {"desktop/offline/set-aside/seen", "POST", offline_set_aside_seen_route},
    {"desktop/offline/sync", "POST", offline_sync_route},
};

}  // namespace

std::span<const Route> desktop_routes() { return kRoutes; }

}  // namespace tk::server
