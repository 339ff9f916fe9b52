#pragma once
// The routes that show the offline state to the web application: the status, the outbox list and the
// notice of a set-aside database. Each acts for the user of the current session (none when signed out).
#include "base/http.hpp"
#include "server/router.hpp"

namespace tk::server {

base::Response offline_status_route(RouteContext& context);
base::Response offline_outbox_route(RouteContext& context);
base::Response offline_set_aside_seen_route(RouteContext& context);

}  // namespace tk::server
