/*
 * Answers the page's account routes by calling the "/auth" paths of the upstream server.
 * handle_auth_route checks the body size, parses the body into an AuthCall and finds the handler
 * by route and method. The sign-in handlers check their fields, send them through
 * post_auth_upstream, store the tokens of a successful answer in the server and give the page just
 * the user data. The public routes instead relay the upstream's status and JSON through
 * pass_through. Logout also empties the offline catalog, under locks shared with the sync.
 */
#include "server/auth.hpp"

#include <mutex>

#include "base/json.hpp"
#include "offline/database.hpp"
#include "server/reply.hpp"
#include "server/router.hpp"
#include "server/server.hpp"
#include "server/session.hpp"
#include "server/upstream.hpp"

namespace tk::server {

namespace {

using nlohmann::json;

// Only the kv rows with these three key prefixes go; the others survive a logout. Dropping the
// cursors together with the rows matters: a cursor left behind would make the next sync skip data
// that is no longer here.
constexpr std::string_view kCatalogWipe =
    "DELETE FROM items; DELETE FROM clients; DELETE FROM cache;"
    "DELETE FROM kv WHERE key LIKE 'cursor:%' OR key LIKE 'synced:%' OR key LIKE 'company:%';";

// Holds references to the server and the request, so it must not outlive the handle_auth_route
// call that builds it.
struct AuthCall {
    Server& server;
    const base::Request& request;
    RequestLanguage language;
    std::string query_suffix;  // "?" + query, or empty
    json body;                 // always an object
};

base::Response message(int status, RequestLanguage language, std::string_view spanish) {
    return error_response(status, translate_message(language, spanish));
}

// A member that is present but null is returned as null, not as the fallback. On a value that is
// no object, find yields end() and the fallback is used.
json member_or(const json& object, std::string_view key, json fallback) {
    auto it = object.find(key);
    return it == object.end() ? fallback : *it;
}

// The member when it is a JSON string (empty allowed), else the fallback.
json string_or(const json& object, std::string_view key, json fallback) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? *it : fallback;
}

// Not the opposite of is_json_false: for a missing member, or one that is no boolean, both return
// false. Callers pick the one that gives the default they want.
bool is_json_true(const json& object, std::string_view key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

bool is_json_false(const json& object, std::string_view key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && !it->get<bool>();
}

bool is_success(int status) { return status >= 200 && status <= 299; }

// Takes the user alone from the answer, so the tokens beside it do not reach the page.
json user_reply(const json& answer) { return json{{"user", member_or(answer, "user", nullptr)}}; }

void add_language(base::Headers& headers, RequestLanguage language) {
    if (language) headers.add("Accept-Language", *language == Language::en ? "en" : "es");
}

// A status outside three digits can't be sent on, so 0 or 1000 becomes 502.
int relayable_status(int status) { return status >= 100 && status <= 999 ? status : 502; }

// A body cut short or not parseable counts as an empty object. A parsed one may still be an array
// or a plain value, so readers of the answer can't assume an object.
json read_answer(const UpstreamResponse& response) {
    if (!response.body_complete) return json::object();
    auto value = base::parse_json_bounded(response.body);
    return value ? std::move(*value) : json::object();
}

// The upstream's own text is passed on exactly as it came: it is already the user's message.
std::string upstream_error_text(const json& answer, RequestLanguage language) {
    if (answer.is_object())
        if (auto it = answer.find("error"); it != answer.end() && it->is_string()) return it->get<std::string>();
    return translate_message(language, "Error del servidor.");
}

// Three outcomes: signed in, refused, or waiting for the e-mail code. In the last case the page
// gets the upstream's status with a flag and the address, so it can ask for the code.
base::Response login(AuthCall& call) {
    auto email = json_string_field(call.body, "email");
    auto password = json_string_field(call.body, "password");
    if (!email || !password) return message(400, call.language, "Correo y contraseña son requeridos.");
    auto answer = post_auth_upstream(call.server, "/auth/login", {{"email", *email}, {"password", *password}},
                                     call.language);
    // The error side already holds the finished 503 reply.
    if (!answer) return answer.error();
    if (is_success(answer->status)) {
        // Only a literal false turns "remember" off; a missing value or the text "false" leaves it
        // on.
        store_answer_tokens(call.server, answer->body, !is_json_false(call.body, "remember"));
        return json_response(200, user_reply(answer->body));
    }
    if (!answer->body.is_object() || !is_json_true(answer->body, "verification_required"))
        return upstream_error_response(answer->status, answer->body, call.language);
    return json_response(answer->status, {{"error", upstream_error_text(answer->body, call.language)},
                                          {"verification_required", true},
                                          {"email", member_or(answer->body, "email", nullptr)}});
}

// The four fields of the first loop must be non-empty strings. The three of the second are
// optional and are sent as empty text when missing or of another type.
base::Response register_account(AuthCall& call) {
    json upstream;
    for (const char* key : {"email", "password", "first_name", "last_name"}) {
        auto text = json_string_field(call.body, key);
        if (!text) return message(400, call.language, "Faltan datos requeridos.");
        upstream[key] = *text;
    }
    for (const char* key : {"phone", "invite_token", "terms_version"}) upstream[key] = string_or(call.body, key, "");
    // Consent needs a literal true; the text "true" or the number 1 is sent as false.
    upstream["accept_terms"] = is_json_true(call.body, "accept_terms");
    auto answer = post_auth_upstream(call.server, "/auth/register", upstream, call.language);
    if (!answer) return answer.error();
    // Must come before the success test, since 202 is also a 2xx status: here the account still
    // waits for its code and the reply carries no user.
    if (answer->status == 202)
        return json_response(202, {{"verification_required", true}, {"email", member_or(answer->body, "email", nullptr)}});
    if (is_success(answer->status)) {
        store_answer_tokens(call.server, answer->body, true);
        return json_response(201, user_reply(answer->body));
    }
    return upstream_error_response(answer->status, answer->body, call.language);
}

base::Response verify(AuthCall& call) {
    std::string code;
    if (auto it = call.body.find("code"); it != call.body.end()) {
        // The page may send the code as a number, and 123456 becomes "123456". A code with a
        // leading zero has to come as a string, because JSON numbers can't have one. Other types
        // leave the code empty and are refused below.
        if (it->is_number()) code = it->dump();
        else if (it->is_string()) code = it->get<std::string>();
    }
    auto email = json_string_field(call.body, "email");
    auto password = json_string_field(call.body, "password");
    if (!email || !password || code.empty()) return message(400, call.language, "Escribe el código que te enviamos.");
    // Names that were not given go out as null here, whereas registration requires them.
    json upstream{{"email", call.body["email"]},
                  {"code", code},
                  {"password", *password},
                  {"first_name", string_or(call.body, "first_name", nullptr)},
                  {"last_name", string_or(call.body, "last_name", nullptr)}};
    auto answer = post_auth_upstream(call.server, "/auth/verify-email", upstream, call.language);
    if (!answer) return answer.error();
    if (is_success(answer->status)) {
        store_answer_tokens(call.server, answer->body, !is_json_false(call.body, "remember"));
        return json_response(200, user_reply(answer->body));
    }
    return upstream_error_response(answer->status, answer->body, call.language);
}

base::Response social(AuthCall& call) {
    auto provider = json_string_field(call.body, "provider");
    auto id_token = json_string_field(call.body, "id_token");
    // The provider is matched exactly, so "Google" is refused before anything is sent.
    if (!provider || (*provider != "apple" && *provider != "google") || !id_token)
        return message(400, call.language, "Solicitud rechazada.");
    json upstream{{"provider", *provider}, {"id_token", *id_token}};
    for (const char* key : {"first_name", "last_name", "invite_token"}) upstream[key] = string_or(call.body, key, "");
    auto answer = post_auth_upstream(call.server, "/auth/social", upstream, call.language);
    if (!answer) return answer.error();
    if (is_success(answer->status)) {
        store_answer_tokens(call.server, answer->body, true);
        auto created = member_or(answer->body, "created", false);
        // The page can rely on "created" being a boolean: a missing or differently typed value is
        // reported as false.
        return json_response(200, {{"user", member_or(answer->body, "user", nullptr)},
                                   {"created", created.is_boolean() ? created : json(false)}});
    }
    return upstream_error_response(answer->status, answer->body, call.language);
}

// The steps depend on their order. The refresh token is read while the session still exists, and
// the upstream's answer is ignored so that signing out also works offline. The session is cleared
// before waiting for the sync pass, and the catalog is wiped after it. Without a session the
// upstream call is skipped, but the local cleaning still runs.
base::Response logout(AuthCall& call) {
    if (auto session = read_session(call.server.session))
        (void)post_auth_upstream(call.server, "/auth/logout", {{"refresh_token", session->refresh_token}},
                                 call.language);
    clear_session(call.server.session);
    auto& store = call.server.offline_store;
    {
        // A running sync pass finishes first (signed out, its next call fails at once): a page or cursor it
        // asked for before the wipe is never written after it, so the next user's first sync is a full one.
        std::lock_guard pass(store.sync_gate);
        // Taken after the sync gate, never before it here; code that needs both locks has to keep
        // this order or the two sides can block each other.
        std::lock_guard guard(store.conn_mutex);
        if (store.conn) (void)offline::exec_batch(*store.conn, kCatalogWipe);
    }
    {
        // The wipe took the "company:" keys; the memo of recent writes must not keep them from coming back.
        std::lock_guard guard(store.seen_mutex);
        store.seen.clear();
    }
    return json_response(200, {{"ok", true}});
}

// Relays the whole JSON answer and stores no tokens, unlike the sign-in handlers. The route table
// has already limited the method to GET or POST, and only a POST carries the page's body, byte for
// byte. The query is kept: "?a=1" on the page's request ends up on the upstream address.
base::Response pass_through(AuthCall& call, std::string_view upstream_path) {
    UpstreamRequest request;
    request.method = call.request.method;
    request.url = call.server.api_base + std::string(upstream_path) + call.query_suffix;
    if (request.method == "POST") {
        request.headers.add("Content-Type", "application/json");
        request.body = call.request.body;
        request.secret_body = true;  // a reset carries the new password and its code
    }
    add_language(request.headers, call.language);
    auto answer = call.server.client->send(request);
    // Only a call that got no answer ends here; an upstream 4xx or 5xx is relayed with its own
    // status.
    if (!answer) return message(503, call.language, "No se pudo conectar con el servidor.");
    return json_response(relayable_status(answer->status), read_answer(*answer));
}

// A row uses either the handler or the upstream path, depending on its table.
struct AuthRoute {
    std::string_view route;
    std::string_view method;
    base::Response (*handler)(AuthCall&);
    std::string_view upstream_path;  // pass-through routes only
};

constexpr AuthRoute kRoutes[] = {
    {"login", "POST", login, {}},
    {"register", "POST", register_account, {}},
    {"verify", "POST", verify, {}},
    {"social", "POST", social, {}},
    {"logout", "POST", logout, {}},
};

// These rows have no handler. They are reached through the "public/" branch, which calls
// pass_through, so a row moved to kRoutes without a handler would call a null pointer.
constexpr AuthRoute kPublicRoutes[] = {
    {"reset", "POST", nullptr, "/auth/reset-password"},
    {"forgot", "POST", nullptr, "/auth/forgot-password"},
    {"resend", "POST", nullptr, "/auth/resend-code"},
    {"invitation", "GET", nullptr, "/auth/invitation"},
    {"registration", "GET", nullptr, "/auth/registration"},
};

}  // namespace

std::optional<std::string> json_string_field(const json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    // The type is tested before get_ref, which throws when the value is no string. Empty text
    // counts as missing, which is what lets the handlers test required fields with one check.
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

// The value side means that the upstream answered, whatever its status, so callers must still test
// for success. The error side is a reply to return as it is.
std::expected<AuthAnswer, base::Response> post_auth_upstream(Server& server, std::string_view path, const json& body,
                                                             RequestLanguage language) {
    UpstreamRequest request;
    request.method = "POST";
    request.url = server.api_base + std::string(path);
    request.headers.add("Content-Type", "application/json");
    add_language(request.headers, language);
    // Invalid UTF-8 typed into a field is replaced; with the default handling dump would throw.
    request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    request.secret_body = true;  // passwords, codes and tokens
    auto answer = server.client->send(request);
    if (!answer) return std::unexpected(message(503, language, "No se pudo conectar con el servidor."));
    return AuthAnswer{relayable_status(answer->status), read_answer(*answer)};
}

base::Response upstream_error_response(int status, const json& answer, RequestLanguage language) {
    return error_response(status, upstream_error_text(answer, language));
}

base::Response handle_auth_route(Server& server, std::string_view route, const base::Request& request) {
    auto language = request_language(request.headers);
    auto query = uri_query(request.uri);
    std::string query_suffix = query ? "?" + *query : std::string();
    // Checked before parsing, so an oversized body costs no parse.
    if (request.body.size() > kAuthBodyLimit) return message(413, language, "La solicitud es demasiado grande.");

    // A missing, broken or non-object body becomes an empty object. Logout thus works without a
    // body, and the other handlers answer with their own message about missing fields.
    json body = base::parse_json_bounded(request.body).value_or(json::object());
    if (!body.is_object()) body = json::object();
    AuthCall call{server, request, language, std::move(query_suffix), std::move(body)};

    if (route.starts_with("public/")) {
        // Drops the seven characters of "public/", so "public/forgot" is looked up as "forgot".
        auto name = route.substr(7);
        for (const auto& entry : kPublicRoutes)
            if (entry.route == name && entry.method == request.method) return pass_through(call, entry.upstream_path);
    } else {
        for (const auto& entry : kRoutes)
            if (entry.route == route && entry.method == request.method) return entry.handler(call);
    }
    // A known route called with the wrong method also ends here, for example GET on "login".
    return message(404, language, "No encontrado.");
}

}  // namespace tk::server
