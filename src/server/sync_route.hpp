#pragma once
// POST "desktop/offline/sync": failed rows back to pending, then, when the service answers its probe, one
// sync pass awaited; the answer is the offline status of the user signed in when the request came.
#include "base/http.hpp"

namespace tk::server {

struct RouteContext;

base::Response offline_sync_route(RouteContext& context);

}  // namespace tk::server
