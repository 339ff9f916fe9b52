#pragma once
// The sign-in routes under "/api/auth/": the program calls the upstream "/auth/" routes, keeps the token
// pair itself and hands the page only what it needs, never a token.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/http.hpp"
#include "replies/language.hpp"

namespace tk::gateway {
struct Server;
}

namespace tk::server {

inline constexpr std::size_t kAuthBodyLimit = 65'536;

// One complete reply for the route (the path after "/api/auth/"); never fails otherwise.
base::Response handle_auth_route(gateway::Server& server, std::string_view route, const base::Request& request);

struct AuthAnswer {
    int status;
    nlohmann::json body;  // the answer read as JSON; the empty object when it is not JSON
};

// POST api_base + path with the JSON body, no token; a 503 reply when no answer came.
std::expected<AuthAnswer, base::Response> post_auth_upstream(gateway::Server& server, std::string_view path,
                                                             const nlohmann::json& body,
                                                             replies::RequestLanguage language);

// The upstream status with {"error": the answer's "error" text exactly as received}, else "Error del
// servidor." in the request language.
base::Response upstream_error_response(int status, const nlohmann::json& answer, replies::RequestLanguage language);

// The member's text when it is a string of at least one character.
std::optional<std::string> json_string_field(const nlohmann::json& object, std::string_view key);

}  // namespace tk::server
