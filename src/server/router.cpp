/*
 * Picks the answerer of a request by the prefix of its path: the relay, the auth routes, the
 * program's own table, the print pages or the assets. Path and query are cut from the raw URI
 * without percent-decoding, so a prefix must match as it is written. The Origin check stands ahead
 * of the split under "/api/", so the three branches there share it.
 */
#include "server/router.hpp"

#include "base/text.hpp"
#include "printing/print_pages.hpp"
#include "replies/reply.hpp"
#include "server/assets.hpp"
#include "server/auth.hpp"
#include "server/proxy.hpp"

namespace tk::server {

using namespace gateway;
using namespace replies;

namespace {

// Strips "scheme://authority" when present; what is left is path, query and fragment. A "://" after the
// first "/", "?" or "#" belongs to the path or the query, not to a scheme.
std::string_view path_and_query(std::string_view uri) {
    if (auto scheme_end = uri.find("://");
        scheme_end != std::string_view::npos && uri.find_first_of("/?#") > scheme_end) {
        auto rest = uri.substr(scheme_end + 3);
        auto path_start = rest.find_first_of("/?#");
        return path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
    }
    return uri;
}

base::Response not_found(RequestLanguage language) { return not_found_response(language); }

base::Response route_api(RouteContext& context, std::string_view rest) {
    // Path and method must both be equal, so a HEAD sent to a GET route ends in the 404 below.
    for (const auto& route : desktop_routes())
        if (route.path == rest && route.method == context.request.method) return route.handler(context);
    return not_found(context.language);
}

}  // namespace

std::string uri_path(std::string_view uri) {
    auto rest = path_and_query(uri);
    auto path = rest.substr(0, rest.find_first_of("?#"));
    return path.empty() ? std::string("/") : std::string(path);
}

std::optional<std::string> uri_query(std::string_view uri) {
    auto rest = path_and_query(uri);
    // The fragment goes first: "/a#b?c" has no query, while "/a?" has an empty one.
    rest = rest.substr(0, rest.find('#'));
    auto q = rest.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(q + 1));
}

std::optional<base::Response> check_request_origin(const base::Request& request, RequestLanguage language) {
    auto origin = request.headers.get("Origin");
    // A request without the header passes; one that has it must match a listed value exactly, so
    // an added port is refused.
    if (!origin) return std::nullopt;
    if (base::is_visible_ascii(*origin) &&
        (*origin == "http://tk.localhost" || *origin == "tk://localhost" || *origin == "null"))
        return std::nullopt;
    return error_response(403, translate_message(language, "Solicitud rechazada."));
}

base::Response route_request(platform::App& app, Server& server, const base::Request& request) {
    // Kept in a local because the views handed on below point into it.
    const std::string path = uri_path(request.uri);
    RouteContext context{app, server, request, request_language(request.headers)};

    if (path.starts_with("/api/")) {
        if (request.method != "GET" && request.method != "HEAD")
            if (auto refused = check_request_origin(request, context.language)) return *refused;
        // 5 is the length of "/api/" and 8 that of "backend/", so "/api/backend/v1/x" is relayed
        // with "v1/x".
        std::string_view rest = std::string_view(path).substr(5);
        if (rest.starts_with("backend/")) return proxy_backend_request(server, request, rest.substr(8), context.language);
        if (rest.starts_with("auth/")) return handle_auth_route(server, rest.substr(5), request);
        return route_api(context, rest);
    }
    if (path.starts_with("/_print/"))
        return printing::serve_print_page(app, std::string_view(path).substr(8), context.language);
    if (auto builtin = serve_updater_asset(path)) return std::move(*builtin);
    return serve_app_asset(app, path);
}

}  // namespace tk::server
