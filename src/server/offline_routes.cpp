#include "server/offline_routes.hpp"

#include "gateway/session.hpp"
#include "offline/outbox.hpp"
#include "replies/reply.hpp"

namespace tk::server {

using namespace replies;

namespace {

std::optional<std::string> signed_in_user(RouteContext& context) {
    return session_user_id(read_session(context.server.session));
}

}  // namespace

base::Response offline_status_route(RouteContext& context) {
    auto user = signed_in_user(context);
    return json_response(200, offline::offline_status(context.server.offline_store, user));
}

base::Response offline_outbox_route(RouteContext& context) {
    auto user = signed_in_user(context);
    return json_response(200, offline::list_outbox(context.server.offline_store, user));
}

base::Response offline_set_aside_seen_route(RouteContext& context) {
    auto user = signed_in_user(context);
    // The clear comes first, so the status in the reply is read after it.
    offline::clear_set_aside(context.server.offline_store);
    return json_response(200, offline::offline_status(context.server.offline_store, user));
}

}  // namespace tk::server
