#pragma once
// The one HTTPS client of every upstream call. It verifies certificates against a root set built into the
// program (never the system's trust settings), follows redirects only to https URLs and never carries the
// Authorization header to another host, honours the desktop's proxy settings, keeps connections alive for
// later calls and shares DNS answers and TLS sessions between calls. It sets no time-out of its own; a call
// may set one.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.hpp"

namespace tk::server {

struct UpstreamRequest {
    std::string method = "GET";
    std::string url;
    base::Headers headers;  // sent in order; an empty value is sent empty
    std::string body;       // sent for every method but GET and HEAD
    std::optional<std::chrono::milliseconds> timeout;
    // A call that moves no byte for this long fails (for downloads, which have no overall time-out).
    std::optional<std::chrono::seconds> stall_timeout;
    // The connection (TCP, proxy and TLS handshake) must stand within this; curl's own default is 300 s.
    std::optional<std::chrono::milliseconds> connect_timeout;
    // An answer whose body is longer ends as failed, with body_too_large: an announced Content-Length is
    // checked when the head ends, before any of the body is taken, and the bytes are counted as they come.
    std::optional<std::uint64_t> max_body_bytes;
    // Downloads: each piece of a 2xx answer's body goes here instead of into the reply's body, with the
    // length the answer announced when it announced one. Returning false ends the call as failed.
    std::function<bool(std::string_view chunk, std::optional<std::uint64_t> total)> on_body_chunk;
    // The body carries a secret (a password, a refresh token, a code): a redirect to another host or port,
    // which could re-send it there, is not followed and the call fails as no answer.
    bool secret_body = false;
};

struct UpstreamResponse {
    int status = 0;
    base::Headers headers;  // of the final answer, after redirects
    std::string body;
    bool body_complete = true;  // false when the answer came but its body could not be read whole
    bool body_too_large = false;  // the body was longer than max_body_bytes (body_complete is then false)
    bool timed_out = false;       // the call's time-out ended the body (body_complete is then false)
};

// The request could not be sent or no answer arrived from the service itself (connection, proxy, TLS,
// redirect or transport failure).
struct TransportError {
    std::string message;
};

// For one URL, the proxy curl should use: "" for a direct connection, else a proxy URL.
using ProxyLookup = std::function<std::string(const std::string& url)>;

struct UpstreamClientOptions {
    std::string user_agent;
    std::string root_certificates;  // PEM; the only roots trusted
    ProxyLookup proxy;              // absent: direct connections
};

class UpstreamClient {
public:
    static std::expected<std::shared_ptr<UpstreamClient>, std::string> create(UpstreamClientOptions options);
    ~UpstreamClient();
    UpstreamClient(const UpstreamClient&) = delete;
    UpstreamClient& operator=(const UpstreamClient&) = delete;

    // Blocking; safe from any number of threads at once. An exception of on_body_chunk never crosses
    // curl's C callbacks: it ends the call as a body that could not be read whole.
    std::expected<UpstreamResponse, TransportError> send(const UpstreamRequest& request) const;

    struct Impl;

private:
    explicit UpstreamClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

struct Upstream {
    std::shared_ptr<UpstreamClient> client;
    std::string api_base;  // without trailing "/"
};

// The program's settings: user agent "TandekoDesktop/" + version, the built-in roots, the desktop's proxy.
UpstreamClientOptions program_client_options();

// The program's client: user agent "TandekoDesktop/" + version, the built-in roots, the desktop's proxy
// settings. A client that cannot be built is a broken build: a fatal stop.
Upstream build_upstream_client(std::string_view api_base);

// The Mozilla root set of the build (PEM), plus the stand-in service's root in builds made to reach it.
std::string_view builtin_root_certificates();

// The desktop's proxy for a URL, through GIO's proxy resolver (desktop settings and the *_proxy variables).
std::string desktop_proxy_for(const std::string& url);
// The first answer of a proxy resolver that curl can use: "direct://" gives "", http, https, socks4,
// socks4a, socks5 and socks5h proxies are kept as given; nothing usable gives "".
std::string choose_proxy(const std::vector<std::string>& resolver_answers);

}  // namespace tk::server
