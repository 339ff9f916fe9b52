#pragma once
// The one entry of every request of the program's own scheme.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/http.hpp"
#include "gateway/server.hpp"
#include "platform/app.hpp"
#include "replies/language.hpp"

namespace tk::server {

// Answers one request; never fails: every failure becomes a reply. Blocking; runs on a runtime task.
base::Response route_request(platform::App& app, gateway::Server& server, const base::Request& request);

// What a route's handler gets.
struct RouteContext {
    platform::App& app;
    gateway::Server& server;
    const base::Request& request;
    replies::RequestLanguage language;
};

using RouteHandler = base::Response (*)(RouteContext&);

struct Route {
    std::string_view path;  // after "/api/"
    std::string_view method;
    RouteHandler handler;
};

// The program's own routes under "/api/", matched exactly with their method.
std::span<const Route> desktop_routes();

// The Origin check of "/api/" requests other than GET and HEAD; nullopt when the request passes.
std::optional<base::Response> check_request_origin(const base::Request& request, replies::RequestLanguage language);

// The URI's path without query or fragment ("/" when empty), and its query when it has one.
std::string uri_path(std::string_view uri);
std::optional<std::string> uri_query(std::string_view uri);

}  // namespace tk::server
