#include "server/proxy.hpp"

#include <array>

#include "base/random.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "offline/answers.hpp"
#include "offline/cache.hpp"
#include "offline/outbox.hpp"
#include "server/refresh.hpp"
#include "server/reply.hpp"
#include "server/router.hpp"
#include "server/server.hpp"
#include "server/session.hpp"
#include "server/upstream.hpp"

namespace tk::server {

namespace {

// Change the 8 together with the list: too many entries do not compile, and too few leave empty
// ones at the end, which would match an empty path.
constexpr std::array<std::string_view, 8> kAllowedFirstSegments = {
    "companies", "me", "permissions", "locations", "dgii", "fiscal", "business-types", "maps"};

// join() adds segments unescaped, so a slash inside one would read as a separator and shift the
// path's structure.
bool refused_segment(std::string_view segment) {
    return segment.empty() || segment == "." || segment == ".." || segment.find('/') != std::string_view::npos ||
           segment.find('\\') != std::string_view::npos;
}

// Accepts 1 to 100 ASCII letters, digits or hyphens, so a 36-character UUID passes. A key that
// fails is left out of the upstream call, which still goes ahead.
bool is_idempotency_key(std::string_view value) {
    if (value.empty() || value.size() > 100) return false;
    for (char c : value)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

bool is_print_format(std::string_view value) {
    if (value.empty() || value.size() > 12) return false;
    for (char c : value)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// Matches "companies/7/cash-shifts/3/close", with the second and fourth segments free. The size
// test has to come before the indexing.
bool is_cash_shift_close(std::string_view method, const std::vector<std::string>& segments) {
    return method == "POST" && segments.size() == 5 && segments[0] == "companies" && segments[2] == "cash-shifts" &&
           segments[4] == "close";
}

base::Response message(int status, RequestLanguage language, std::string_view spanish) {
    return error_response(status, translate_message(language, spanish));
}

// Joins the decoded text for matching and cache keys; the upstream URL uses encode_path_segments
// instead.
std::string join(const std::vector<std::string>& segments) {
    std::string out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) out += '/';
        out += segments[i];
    }
    return out;
}

// What one relayed call carries from step to step.
struct RelayCall {
    // Both references must outlive the call; they belong to the caller of proxy_backend_request.
    Server& server;
    const base::Request& request;
    RequestLanguage language;
    std::vector<std::string> segments;
    std::string relayed_path;
    std::string query_suffix;
    // Empty for a path outside a company, which cache_answer and the cash shift step rely on.
    std::string company;
    std::string url;
    base::Headers forwarded;
    // Replaced after a refresh, so that the next send takes the new access token.
    Tokens session;
    std::string user_id;  // of the session as the call found it, before any refresh

    offline::OfflineRequest offline_request() const {
        auto key = request.headers.get_visible("idempotency-key");
        return offline::OfflineRequest{request.method,
                                       server.offline_store,
                                       company,
                                       user_id,
                                       segments,
                                       query_suffix,
                                       request.body,
                                       key ? std::string(*key) : std::string(),
                                       language};
    }

    // The service gave no answer: from now on the offline store answers until the sync loop sees it again.
    base::Response unreachable() const {
        // The flag belongs to the server's shared store, so other calls that reach the online test
        // after this skip their upstream send too.
        server.offline_store.online.exchange(false);
        return offline::answer_offline(offline_request());
    }

    // Built anew for each send: a resend after a refresh carries the new token and its own
    // X-Request-ID, while the forwarded headers, Idempotency-Key included, stay the same.
    UpstreamRequest upstream_request(const std::string& access_token) const {
        UpstreamRequest upstream;
        upstream.method = request.method;
        upstream.url = url;
        upstream.headers.add("Authorization", "Bearer " + access_token);
        upstream.headers.add("X-Request-ID", base::uuid_v4());
        for (const auto& [name, value] : forwarded) upstream.headers.add(name, value);
        if (request.method != "GET" && request.method != "HEAD") upstream.body = request.body;
        return upstream;
    }
};

// Keeps answers to GET only, and outside a company only those for the three paths named below.
void cache_answer(const RelayCall& call, int status, const UpstreamResponse& answer) {
    if (call.request.method != "GET") return;
    if (call.company.empty() && call.relayed_path != "business-types" && call.relayed_path != "companies" &&
        call.relayed_path != "me")
        return;
    auto& store = call.server.offline_store;
    // The query is part of the key, so "companies/7/items?page=1" and the same path with "?page=2"
    // are kept apart.
    std::string cache_key = call.relayed_path + call.query_suffix;
    auto type = answer.headers.get_visible("Content-Type");
    // Looking for "json" anywhere in the type also accepts "application/json; charset=utf-8". A
    // 304 has no body to keep, so only 200 counts.
    if (type && type->find("json") != std::string_view::npos && status == 200)
        offline::cache_upstream_answer(store, call.company, call.segments, cache_key, answer.body);
    else if (status == 204 && call.relayed_path.ends_with("cash-shifts/current"))
        offline::cache_null_answer(store, cache_key, call.company);
}

}  // namespace

std::optional<std::vector<std::string>> decode_path_segments(std::string_view rest) {
    std::vector<std::string> segments;
    for (;;) {
        // Splitting comes before decoding, so an encoded slash stays inside its segment for the
        // later test to find: "companies/7%2F8" gives "companies" and "7/8". An empty rest gives
        // one empty segment.
        auto slash = rest.find('/');
        std::string decoded = base::percent_decode_bytes(rest.substr(0, slash));
        if (!base::is_valid_utf8(decoded)) return std::nullopt;
        segments.push_back(std::move(decoded));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return segments;
}

// Only a copy is decoded further; the segments themselves stay as decoded once. For example
// "%252e%252e" arrives here as "%2e%2e", passes the first test, becomes ".." in the first round
// and is refused.
bool segments_pass_repeated_decoding(const std::vector<std::string>& segments) {
    for (const auto& segment : segments) {
        std::string copy = segment;
        if (refused_segment(copy)) return false;
        for (int depth = 0; depth < 3; ++depth) {
            std::string next = base::percent_decode_bytes(copy);
            // Once decoding changes nothing, further rounds would give the same text.
            if (!base::is_valid_utf8(next) || next == copy) break;
            copy = std::move(next);
            if (refused_segment(copy)) return false;
        }
    }
    return true;
}

bool is_allowed_api_segment(std::string_view relayed_path) {
    // The entry must end at a "/" or at the end of the path: "me" and "me/x" pass, "menu" does
    // not. The size test guards the index.
    for (auto entry : kAllowedFirstSegments)
        if (relayed_path == entry ||
            (relayed_path.size() > entry.size() && relayed_path.starts_with(entry) && relayed_path[entry.size()] == '/'))
            return true;
    return false;
}

// The query goes on as the page encoded it; only the path is decoded and encoded again.
std::string format_query_suffix(const std::optional<std::string>& query) { return query ? "?" + *query : std::string(); }

std::string encode_path_segments(const std::vector<std::string>& segments) {
    std::string out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) out += '/';
        out += base::encode_path_segment(segments[i]);
    }
    return out;
}

// No slash is put between the two parts, so the caller supplies it at the start of the text.
std::string format_upstream_url(std::string_view api_base, std::string_view text) {
    return std::string(api_base) + std::string(text);
}

bool is_valid_etag(std::string_view text) {
    if (text.starts_with("W/")) text.remove_prefix(2);
    // The weak prefix is already gone, so 130 is 128 characters plus two quotes, and the minimum
    // of 3 rules out an empty tag.
    if (text.size() < 3 || text.size() > 130 || text.front() != '"' || text.back() != '"') return false;
    for (char c : text.substr(1, text.size() - 2))
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' ||
              c == '-'))
            return false;
    return true;
}

// Starts empty and picks headers by name, so the page's own Cookie, Origin or Authorization does
// not travel upstream; upstream_request adds the bearer token.
base::Headers forwarded_headers(const base::Headers& headers, RequestLanguage language) {
    base::Headers out;
    if (auto type = headers.get_visible("Content-Type")) out.add("Content-Type", std::string(*type));
    if (auto key = headers.get_visible("idempotency-key"); key && is_idempotency_key(*key))
        out.add("Idempotency-Key", std::string(*key));
    if (auto tag = headers.get_visible("If-None-Match"); tag && is_valid_etag(*tag))
        out.add("If-None-Match", std::string(*tag));
    if (language) out.add("Accept-Language", *language == Language::en ? "en" : "es");
    return out;
}

base::Response relay_upstream_response(int status, const base::Headers& upstream, std::string body) {
    base::Response reply;
    reply.status = status;
    auto type = upstream.get_visible("Content-Type");
    if (type) reply.headers.add("Content-Type", std::string(*type));

    // The default holds unless one of two cases applies: a 304 whose value starts with "private",
    // or an image, PDF or CSV whose value lacks "no-store". With "private, max-age=60", a 200 PNG
    // keeps that value, while a 200 JSON answer still gets "no-store".
    std::string cache_control = "no-store";
    if (auto cc = upstream.get_visible("Cache-Control")) {
        auto raw_type = upstream.get("Content-Type").value_or("");
        bool document = raw_type.starts_with("image/") || raw_type == "application/pdf" || raw_type.starts_with("text/csv");
        if (status == 304 && base::ascii_lowercase(*cc).starts_with("private"))
            cache_control = std::string(*cc);
        else if (document && base::ascii_lowercase(*cc).find("no-store") == std::string::npos)
            cache_control = std::string(*cc);
    }
    reply.headers.add("Cache-Control", cache_control);
    reply.headers.add("X-Content-Type-Options", "nosniff");
    if (auto tag = upstream.get_visible("ETag"); tag && is_valid_etag(*tag)) reply.headers.add("ETag", std::string(*tag));
    auto disposition = upstream.get_visible("Content-Disposition");
    if (disposition) reply.headers.add("Content-Disposition", std::string(*disposition));
    if (auto format = upstream.get_visible("x-print-format"); format && is_print_format(*format))
        reply.headers.add("X-Print-Format", std::string(*format));

    // Active content never runs in the program's origin: sandboxed, and offered as a download.
    std::string lowered = type ? base::ascii_lowercase(*type) : std::string();
    // These are substring tests, so "image/svg+xml" is caught as well. The break after the first
    // match keeps the headers from being added twice, since that type matches two of the words.
    for (std::string_view active : {"xml", "html", "svg", "javascript"}) {
        if (lowered.find(active) == std::string::npos) continue;
        reply.headers.add("Content-Security-Policy", "sandbox; default-src 'none'");
        if (!disposition || !base::ascii_lowercase(*disposition).starts_with("attachment"))
            reply.headers.add("Content-Disposition", "attachment");
        break;
    }
    // HTTP allows no body with these three statuses, so any bytes received are dropped.
    if (status != 204 && status != 205 && status != 304) reply.body = std::move(body);
    return reply;
}

base::Response proxy_backend_request(Server& server, const base::Request& request, std::string_view rest,
                                     RequestLanguage language) {
    // 1-2. Segments, decoded once, and the test of repeated decodings.
    auto segments = decode_path_segments(rest);
    if (!segments || !segments_pass_repeated_decoding(*segments)) return invalid_request_response(language);
    RelayCall call{server, request, language, std::move(*segments), {}, {}, {}, {}, {}, {}, {}};
    // 3. The allow-list.
    call.relayed_path = join(call.segments);
    if (!is_allowed_api_segment(call.relayed_path)) return message(404, language, "No encontrado.");
    // 4. The session.
    auto session = read_session(server.session);
    if (!session) return message(401, language, "No autenticado.");
    call.session = std::move(*session);
    // The user an offline capture belongs to: the one signed in now, whatever a refresh brings later.
    call.user_id = user_id_from_token(call.session.access_token).value_or("");
    // 5. The body's size.
    if (request.body.size() > kRelayBodyLimit)
        return message(413, language, "El archivo o la solicitud es demasiado grande.");
    // 6-7. The upstream URL and what goes with it.
    call.query_suffix = format_query_suffix(uri_query(request.uri));
    call.url = format_upstream_url(server.api_base, "/" + encode_path_segments(call.segments) + call.query_suffix);
    call.forwarded = forwarded_headers(request.headers, language);
    // 8. The company in use.
    if (call.segments.size() >= 2 && call.segments[0] == "companies") call.company = call.segments[1];
    if (!call.company.empty()) offline::touch_company(server.offline_store, call.company);
    // 10. A cash shift closes only once its company's offline sales have reached the service.
    if (is_cash_shift_close(request.method, call.segments)) {
        auto& store = server.offline_store;
        auto pending = offline::count_company_pending(store, call.company);
        if (pending && *pending > 0 && store.online.load() && server.sync.push_outbox) server.sync.push_outbox(server);
        pending = offline::count_company_pending(store, call.company);
        if (pending && *pending > 0)
            return message(409, language,
                           "Esta caja tiene ventas sin enviar. Espera a que se sincronicen para cerrarla.");
    }
    // 11. Offline: no upstream call at all.
    if (!server.offline_store.online.load()) return offline::answer_offline(call.offline_request());
    // 12. A token that expires within 5 seconds is renewed first.
    if (call.session.access_expires_at <= base::now_secs() + 5) {
        auto renewed = refresh_session(server, call.session.refresh_token, language);
        if (renewed.kind == RefreshOutcome::Kind::signed_out) return message(401, language, "Sesión expirada.");
        if (renewed.kind == RefreshOutcome::Kind::network_failure) return call.unreachable();
        call.session = std::move(*renewed.tokens);
    }
    // 13-14. Send.
    auto answer = server.client->send(call.upstream_request(call.session.access_token));
    if (!answer) return call.unreachable();
    // 15. A refused token: one refresh and one resend.
    if (answer->status == 401) {
        auto renewed = refresh_session(server, call.session.refresh_token, language);
        if (renewed.kind == RefreshOutcome::Kind::signed_out) return message(401, language, "Sesión expirada.");
        if (renewed.kind == RefreshOutcome::Kind::network_failure) return call.unreachable();
        if (renewed.tokens->access_token != call.session.access_token) {
            call.session = std::move(*renewed.tokens);
            auto again = server.client->send(call.upstream_request(call.session.access_token));
            if (!again) return call.unreachable();
            answer = std::move(again);
        }
    }
    // 16-17. Status and body. An answer whose body could not be read whole is no answer to pass on.
    int status = answer->status >= 100 && answer->status <= 999 ? answer->status : 502;
    if (!answer->body_complete) return message(502, language, "Error del servidor.");
    // 18. Successful reads are kept for offline use.
    cache_answer(call, status, *answer);
    // A closed shift is no longer the company's current one: offline selling must not go on against it.
    if (status >= 200 && status <= 299 && is_cash_shift_close(request.method, call.segments))
        offline::cache_null_answer(server.offline_store,
                                   offline::make_cache_key({"companies", call.company, "cash-shifts", "current"}, ""),
                                   call.company);
    // 19.
    return relay_upstream_response(status, answer->headers, std::move(answer->body));
}

}  // namespace tk::server
