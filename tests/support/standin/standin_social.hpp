#pragma once
// The stand-in's side of a social sign-in: the hosted sign-in page, which plays the provider (one button
// signs the demo account in) and then sends the browser to the program's loopback callback with a one-time
// code and the state, and the redeem route, which checks the code against the PKCE challenge.
#include <functional>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace tk::test {

// issue_tokens: a fresh token answer of the demo account (the service's own, under its lock).
void add_social_routes(httplib::Server& server, std::function<nlohmann::json()> issue_tokens);

}  // namespace tk::test
