#include "server/upstream.hpp"

#include <curl/curl.h>
#include <gio/gio.h>
#include <poll.h>

#include <array>
#include <mutex>
#include <optional>
#include <vector>

#include "base/fatal.hpp"
#include "base/text.hpp"
#include "context/config.hpp"

namespace tk::server {

namespace {

constexpr long kMaxRedirects = 10;
// Idle easy handles kept for later calls, each with its live connections; more at once are made as needed
// and cleaned up when they end.
constexpr std::size_t kIdleHandles = 16;

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) base::fatal("the HTTP client builds");
    });
}

// The share's locks, one per kind of shared data.
struct ShareLocks {
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes;
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<ShareLocks*>(user)->mutexes[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<ShareLocks*>(user)->mutexes[data].unlock(); }
};

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Host and port of an absolute URL, or of a reference resolved against one; nullopt when it cannot be read.
std::optional<std::pair<std::string, std::string>> host_and_port(const char* base, const std::string* reference) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base, 0) != CURLUE_OK) return std::nullopt;
    if (reference != nullptr && curl_url_set(url.get(), CURLUPART_URL, reference->c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* host = nullptr;
    char* port = nullptr;
    std::optional<std::pair<std::string, std::string>> out;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(url.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
        out.emplace(base::ascii_lowercase(host), port);
    curl_free(host);
    curl_free(port);
    return out;
}

// What one transfer collects.
struct Transfer {
    const UpstreamRequest* request = nullptr;
    CURL* easy = nullptr;
    bool secret_body = false;
    UpstreamResponse response;
    bool head_complete = false;  // the head of a final (non-1xx) answer has ended
    int head_status = 0;
    bool redirect_refused = false;
    std::uint64_t body_bytes = 0;
};

// Whether the bytes would make the body longer than the request allows; marks the answer when they do.
bool over_limit(Transfer& transfer, std::uint64_t length) {
    const auto& limit = transfer.request->max_body_bytes;
    if (!limit || length <= *limit) return false;
    transfer.response.body_too_large = true;
    return true;
}

std::optional<std::uint64_t> content_length(const base::Headers& headers) {
    auto value = headers.get("Content-Length");
    if (!value || value->empty() || value->size() > 19) return std::nullopt;
    std::uint64_t length = 0;
    for (char c : *value) {
        if (c < '0' || c > '9') return std::nullopt;
        length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return length;
}

// For a body with a secret: whether the redirect of the head just read stays on the host and port it was
// sent to. curl re-sends the body on a 307 or 308, and for methods other than POST on other codes too.
bool redirect_stays_home(const Transfer& transfer) {
    const char* current = nullptr;
    curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &current);
    auto location = transfer.response.headers.get("Location");
    if (current == nullptr || !location) return false;
    std::string target(*location);
    auto from = host_and_port(current, nullptr);
    auto to = host_and_port(current, &target);
    return from && to && *from == *to;
}

size_t read_header(Transfer& transfer, char* data, size_t size, size_t count) {
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new answer begins (after a redirect or an interim 1xx): only the last one counts.
        transfer.response.headers = {};
        transfer.head_complete = false;
        transfer.body_bytes = 0;
        auto space = line.find(' ');
        transfer.head_status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
        return size * count;
    }
    if (line == "\r\n" || line == "\n") {
        // curl follows every 3xx that names a place to go: such a head is not the answer, nor is an
        // interim 1xx.
        bool followed = transfer.head_status >= 300 && transfer.head_status < 400 &&
                        transfer.response.headers.contains("Location");
        if (followed && transfer.secret_body && !redirect_stays_home(transfer)) {
            transfer.redirect_refused = true;
            return 0;  // ends the transfer before curl sends the body anywhere else
        }
        if (transfer.head_status >= 200 && !followed) {
            transfer.head_complete = true;
            auto announced = content_length(transfer.response.headers);
            if (announced && over_limit(transfer, *announced)) return 0;  // not one byte of the body is read
        }
        return size * count;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return size * count;
    auto name = line.substr(0, colon);
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    transfer.response.headers.add(std::string(name), std::string(value));
    return size * count;
}

size_t read_body(Transfer& transfer, char* data, size_t size, size_t count) {
    transfer.body_bytes += size * count;
    if (over_limit(transfer, transfer.body_bytes)) return CURL_WRITEFUNC_ERROR;
    const auto& on_chunk = transfer.request->on_body_chunk;
    if (on_chunk && transfer.head_status >= 200 && transfer.head_status <= 299) {
        curl_off_t length = -1;
        curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        std::optional<std::uint64_t> total;
        if (length >= 0) total = static_cast<std::uint64_t>(length);
        return on_chunk(std::string_view(data, size * count), total) ? size * count : CURL_WRITEFUNC_ERROR;
    }
    transfer.response.body.append(data, size * count);
    return size * count;
}

// curl is C: nothing may unwind through it. Whatever throws (a full memory, a caller's chunk handler)
// ends the transfer as failed.
size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
    try {
        return read_header(*static_cast<Transfer*>(user), data, size, count);
    } catch (...) {
        return 0;
    }
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
    try {
        return read_body(*static_cast<Transfer*>(user), data, size, count);
    } catch (...) {
        return CURL_WRITEFUNC_ERROR;
    }
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Bytes that arrived on an idle handle's connection after its answer ended (a server or middlebox that
// answered twice, say) would be read as the next call's answer: curl reuses such a connection as alive. The
// handle is dropped with its connection instead; an end of stream is readable too, and also not reusable.
bool has_unread_bytes(CURL* easy) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD) return false;
    pollfd wait{socket, POLLIN, 0};
    return ::poll(&wait, 1, 0) != 0;
}

}  // namespace

struct UpstreamClient::Impl {
    UpstreamClientOptions options;
    CURLSH* share = nullptr;
    ShareLocks locks;

    // libcurl's shared connection cache is not safe across threads (curl 7.88): connections stay with the
    // easy handle that made them, and a handle serves one call at a time. Nor are TLS sessions shared: curl
    // 7.88 hands one OpenSSL session object to handshakes on several threads, which OpenSSL mutates while
    // another thread copies it. Each handle resumes its own sessions.
    std::mutex idle_mutex;
    std::vector<CURL*> idle;

    CURL* take_handle() {
        for (;;) {
            CURL* easy = nullptr;
            {
                std::lock_guard guard(idle_mutex);
                if (idle.empty()) break;
                easy = idle.back();
                idle.pop_back();
            }
            if (!has_unread_bytes(easy)) return easy;
            curl_easy_cleanup(easy);
        }
        CURL* easy = curl_easy_init();
        if (easy != nullptr) curl_easy_setopt(easy, CURLOPT_SHARE, share);
        return easy;
    }

    // The handle's options go back to their defaults (so it points at nothing of the call), its
    // connections and the share stay.
    void give_back(CURL* easy) {
        curl_easy_reset(easy);
        {
            std::lock_guard guard(idle_mutex);
            if (idle.size() < kIdleHandles) {
                idle.push_back(easy);
                return;
            }
        }
        curl_easy_cleanup(easy);
    }

    ~Impl() {
        for (CURL* easy : idle) curl_easy_cleanup(easy);
        if (share != nullptr) curl_share_cleanup(share);
    }
};

UpstreamClient::UpstreamClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UpstreamClient::~UpstreamClient() = default;

std::expected<std::shared_ptr<UpstreamClient>, std::string> UpstreamClient::create(UpstreamClientOptions options) {
    global_init_once();
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->share = curl_share_init();
    if (impl->share == nullptr) return std::unexpected("curl_share_init failed");
    auto* share = impl->share;
    bool ok = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &ShareLocks::lock) == CURLSHE_OK &&
              curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &ShareLocks::unlock) == CURLSHE_OK &&
              curl_share_setopt(share, CURLSHOPT_USERDATA, &impl->locks) == CURLSHE_OK &&
              curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
    if (!ok) return std::unexpected("the connection share cannot be set up");
    return std::shared_ptr<UpstreamClient>(new UpstreamClient(std::move(impl)));
}

std::expected<UpstreamResponse, TransportError> UpstreamClient::send(const UpstreamRequest& request) const {
    auto give_back = [impl = impl_.get()](CURL* easy) { impl->give_back(easy); };
    std::unique_ptr<CURL, decltype(give_back)> easy(impl_->take_handle(), give_back);
    if (!easy) return std::unexpected(TransportError{"curl_easy_init failed"});
    CURL* h = easy.get();
    Transfer transfer;
    transfer.request = &request;
    transfer.easy = h;
    transfer.secret_body = request.secret_body;
    char error[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_USERAGENT, impl_->options.user_agent.c_str());

    // Only the built-in roots: no CA file or folder of the system.
    curl_blob roots{const_cast<char*>(impl_->options.root_certificates.data()),
                    impl_->options.root_certificates.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &roots);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);

    // Redirects: followed, at most 10 in a row, only to https. curl sends a custom Authorization header
    // only to the first request's scheme, host and port; CURLOPT_UNRESTRICTED_AUTH stays off.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);

    // Always set, so that curl never falls back on the environment by itself.
    std::string proxy = impl_->options.proxy ? impl_->options.proxy(request.url) : std::string();
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    // A proxy's answer to CONNECT is not the service's: only the service's heads reach on_header.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    if (request.timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
    if (request.connect_timeout)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count()));
    if (request.stall_timeout) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout->count()));
    }

    bool has_body = request.method != "GET" && request.method != "HEAD";
    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto add_line = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next != nullptr) {
            (void)headers.release();
            headers.reset(next);
        }
    };
    for (const auto& [name, value] : request.headers) {
        // "Name;" is curl's way to send a header with an empty value.
        add_line(value.empty() ? name + ";" : name + ": " + value);
    }
    // curl would otherwise add a form Content-Type and an Expect line of its own to a body.
    if (has_body && !request.headers.contains("Content-Type")) add_line("Content-Type:");
    add_line("Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

    CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The code of the service's last answer; 0 when none came from it (a proxy's reply does not count).
    bool answered = transfer.head_complete && status != 0;
    if (transfer.redirect_refused)
        return std::unexpected(TransportError{"a redirect to another host is not followed with this request's body"});
    if (code != CURLE_OK) {
        // An answer whose head arrived and whose body then failed is still an answer.
        if (answered) {
            transfer.response.status = static_cast<int>(status);
            transfer.response.body_complete = false;
            transfer.response.timed_out = code == CURLE_OPERATION_TIMEDOUT;
            return transfer.response;
        }
        return std::unexpected(TransportError{error[0] != '\0' ? error : curl_easy_strerror(code)});
    }
    if (status == 0) return std::unexpected(TransportError{"no answer from the service"});
    transfer.response.status = static_cast<int>(status);
    return transfer.response;
}

std::string choose_proxy(const std::vector<std::string>& answers) {
    for (const auto& answer : answers) {
        if (answer == "direct://") return {};
        auto scheme = answer.substr(0, answer.find("://"));
        if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" ||
            scheme == "socks5" || scheme == "socks5h")
            return answer;
    }
    return {};
}

std::string desktop_proxy_for(const std::string& url) {
    GProxyResolver* resolver = g_proxy_resolver_get_default();  // not owned
    if (resolver == nullptr) return {};
    GError* error = nullptr;
    gchar** answers = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
    if (answers == nullptr) {
        if (error != nullptr) g_error_free(error);
        return {};
    }
    std::vector<std::string> list;
    for (gchar** p = answers; *p != nullptr; ++p) list.emplace_back(*p);
    g_strfreev(answers);
    return choose_proxy(list);
}

UpstreamClientOptions program_client_options() {
    UpstreamClientOptions options;
    options.user_agent = "TandekoDesktop/" + std::string(context::config().version);
    options.root_certificates = std::string(builtin_root_certificates());
    options.proxy = desktop_proxy_for;
    return options;
}

Upstream build_upstream_client(std::string_view api_base) {
    auto client = UpstreamClient::create(program_client_options());
    if (!client) base::fatal("the HTTP client builds");
    return Upstream{*client, std::string(base::trim_trailing_slashes(api_base))};
}

}  // namespace tk::server
