// The route table of the program's own API. Each entry names its handler; a path with another method, or a
// path that is not here, answers 404.
#include "server/reply.hpp"
#include "server/router.hpp"
#include "server/session.hpp"
#include "server/social.hpp"

namespace tk::server {

namespace {

base::Response session_route(RouteContext& context) {
    return json_response(200, {{"signed_in", is_signed_in(context.server.session)}});
}

constexpr Route kRoutes[] = {
    {"desktop/session", "GET", session_route},
    {"desktop/social", "POST", social_route},
    {"desktop/social/cancel", "POST", social_cancel_route},
};

}  // namespace

std::span<const Route> desktop_routes() { return kRoutes; }

}  // namespace tk::server
