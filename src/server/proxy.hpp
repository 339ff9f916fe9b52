#pragma once
// The relay of the page's API calls: "/api/backend/" + an upstream path, sent to the upstream API with the
// signed-in user's bearer token, and the answer handed back under a fixed set of reply rules. When the
// service cannot be reached the offline store answers instead.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.hpp"
#include "replies/language.hpp"

namespace tk::gateway {
struct Server;
}

namespace tk::server {

inline constexpr std::size_t kRelayBodyLimit = 16'777'216;

// Never fails: every failure becomes a reply. `rest` is the path after "/api/backend/".
base::Response proxy_backend_request(gateway::Server& server, const base::Request& request, std::string_view rest,
                                     replies::RequestLanguage language);

// Splits at every "/" and percent-decodes each segment once ("%" without two hex digits stays, "+" stays);
// nullopt when a decoded segment is not UTF-8.
std::optional<std::vector<std::string>> decode_path_segments(std::string_view rest);
// False when a segment, decoded once or up to three times more, is empty, "." or "..", or holds "/" or "\".
bool segments_pass_repeated_decoding(const std::vector<std::string>& segments);
// The relayed path's first segment is one the upstream API serves to the page.
bool is_allowed_api_segment(std::string_view relayed_path);
// "?" + query when the URI has one (also an empty one), else "".
std::string format_query_suffix(const std::optional<std::string>& query);
// Each segment percent-encoded for a URL path (upper-case hex), joined with "/".
std::string encode_path_segments(const std::vector<std::string>& segments);
std::string format_upstream_url(std::string_view api_base, std::string_view text);
// Content-Type, Idempotency-Key, If-None-Match and Accept-Language, each only when its value is usable.
base::Headers forwarded_headers(const base::Headers& headers, replies::RequestLanguage language);
// An optional "W/", then 1 to 128 of [0-9A-Za-z._-] in double quotes; nothing else.
bool is_valid_etag(std::string_view text);
// The reply the page gets for an upstream answer: status, a fixed set of headers, the body.
base::Response relay_upstream_response(int status, const base::Headers& upstream_headers, std::string body);

}  // namespace tk::server
