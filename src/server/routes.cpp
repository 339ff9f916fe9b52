// The route table of the program's own API. Each entry names its handler; a path with another method, or a
// path that is not here, answers 404.
#include "context/config.hpp"
#include "gateway/session.hpp"
#include "printing/page_jobs.hpp"
#include "printing/print_pages.hpp"
#include "printing/raster_route.hpp"
#include "printing/routes.hpp"
#include "replies/reply.hpp"
#include "server/offline_routes.hpp"
#include "server/router.hpp"
#include "server/social.hpp"
#include "server/sync_route.hpp"
#include "updater/state.hpp"

namespace tk::server {

using namespace replies;

namespace {

// Tells the page only whether someone is signed in; the reply holds no token or user id.
base::Response session_route(RouteContext& context) {
    return json_response(200, {{"signed_in", is_signed_in(context.server.session)}});
}

// The printing routes need the printer state; without it they answer as routes that do not exist.
template <class Handler>
base::Response with_printer_state(RouteContext& context, Handler handler) {
    // Looked up on each request, so a printer state registered after start is found without any
    // change to the table. The handler runs only with a state present and gets it by reference.
    auto state = context.app.try_state<printing::PrinterState>();
    if (!state) return not_found_response(context.language);
    return handler(*state);
}

base::Response list_printers(RouteContext& context) {
    return with_printer_state(context, [](auto& state) { return printing::list_printers_route(state); });
}

base::Response save_printers(RouteContext& context) {
    // The lambda captures by reference, which holds because with_printer_state calls it before
    // returning.
    return with_printer_state(context, [&](auto& state) {
        return printing::save_printers_route(state, context.request.body, context.language);
    });
}

base::Response printer_status(RouteContext& context) {
    return with_printer_state(context, [](auto& state) { return printing::printer_status_route(state); });
}

// Takes the app instead of the printer state, so the 404 for a missing state does not apply at
// this level.
base::Response print_html(RouteContext& context) {
    return printing::print_html_route(context.app, context.request.body, context.language);
}

base::Response print_raster(RouteContext& context) {
    return with_printer_state(context, [&](auto& state) {
        return printing::print_raster_route(state, context.request.body, context.language);
    });
}

base::Response print_page(RouteContext& context) {
    return with_printer_state(context, [&](auto& state) {
        return printing::print_page_route(state, context.request.body, context.language);
    });
}

// Before the set-up step has registered the update state, the status is the initial record.
base::Response update_status_route(RouteContext& context) {
    auto state = context.app.try_state<updater::State>();
    auto status = state ? updater::read_update_status(*state) : updater::UpdateStatus{};
    auto answer = updater::update_status_json(status);
    // The version running now, beside the one an update brings.
    answer["current_version"] = std::string(context::config().version);
    return json_response(200, answer);
}

base::Response update_install_route(RouteContext& context) {
    // The reply is the same whether or not an install was started; the update status route is
    // where the state can be read.
    if (context.app.try_state<updater::State>()) updater::start_update_install(context.app);
    return json_response(200, {{"ok", true}});
}

// route_api takes the first row whose path and method both match, so a pair listed twice would
// only reach the upper one; "desktop/printers" stands twice because GET and PUT differ. HEAD does
// not match a GET row. Paths leave out "/api/", and one starting with "backend/" or "auth/" would
// not be reached, since route_request sends those elsewhere first.
constexpr Route kRoutes[] = {
    {"desktop/session", "GET", session_route},
    {"desktop/update/status", "GET", update_status_route},
    {"desktop/update/install", "POST", update_install_route},
    {"desktop/offline/status", "GET", offline_status_route},
    {"desktop/offline/outbox", "GET", offline_outbox_route},
    {"desktop/offline/set-aside/seen", "POST", offline_set_aside_seen_route},
    {"desktop/offline/sync", "POST", offline_sync_route},
    {"desktop/print-html", "POST", print_html},
    {"desktop/print/page", "POST", print_page},
    {"desktop/print/raster", "POST", print_raster},
    {"desktop/printers", "GET", list_printers},
    {"desktop/printers", "PUT", save_printers},
    {"desktop/printers/status", "GET", printer_status},
    {"desktop/social", "POST", social_route},
    {"desktop/social/cancel", "POST", social_cancel_route},
};

}  // namespace

// The array has static storage, so the span stays valid for the whole run.
std::span<const Route> desktop_routes() { return kRoutes; }

}  // namespace tk::server
