/*
 * Runs an HTTP/1.1 server over TLS on loopback with one thread that accepts and one thread per
 * connection. A connection thread loops: it parses a request, records it, picks a fixed route or
 * the handler, and writes the reply with whatever misbehaviour its action asks for. The record,
 * routes, counters, descriptors and stop flags are shared under one mutex, and a condition
 * variable wakes both waiting tests and held connections. Teardown relies on order: set the flags,
 * shut the sockets down, then join the threads. A second, smaller host listens without accepting,
 * and two helpers build a client that trusts the test certificates.
 */
#include "support/fake_upstream.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <stdexcept>

#include "base/text.hpp"
#include "support/test_tls.hpp"

namespace tk::test {

FakeReply FakeReply::json(int status, std::string body) {
    FakeReply reply;
    reply.status = status;
    reply.headers.add("Content-Type", "application/json");
    reply.body = std::move(body);
    return reply;
}

FakeReply FakeReply::of(Action action) {
    FakeReply reply;
    reply.action = action;
    return reply;
}

// Defined here so that the header needs no OpenSSL includes. The context is freed when tls_ is
// destroyed, which is after the destructor of FakeUpstream has joined the workers that use it, and
// also when the constructor throws halfway.
struct FakeUpstream::Tls {
    SSL_CTX* ctx = nullptr;
    ~Tls() {
        if (ctx != nullptr) SSL_CTX_free(ctx);
    }
};

namespace {

void fail(const char* what) { throw std::runtime_error(std::string("fake upstream: ") + what); }

// A status missing from the table still gets a valid status line: 418 goes out as "HTTP/1.1 418
// Status".
const char* reason_of(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 422: return "Unprocessable Entity";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// Reads one request from the connection; false at the end of the connection or on a malformed request.
bool read_request(SSL* ssl, std::string& buffer, ReceivedRequest& out) {
    // The buffer belongs to the connection and outlives this call, so it may already hold part or
    // all of the next request; it is searched before anything is read from the socket.
    std::size_t head_end;
    char chunk[16384];
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        // A head that has not ended after 1 MiB counts as malformed, which bounds the memory a
        // connection can use.
        if (buffer.size() > 1 << 20) return false;
        int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    // These views point into the buffer and become invalid once the body loop below appends to it,
    // so everything kept is copied into out before then.
    std::string_view head(buffer.data(), head_end);
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    // The target lies between the first and the last space. For "GET /a?x=1 HTTP/1.1" these are at
    // 3 and 10, which gives the 6 characters "/a?x=1" and the path "/a". With a single space both
    // searches find the same one and the request is refused.
    auto sp1 = request_line.find(' ');
    auto sp2 = request_line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return false;
    out = {};
    out.method = std::string(request_line.substr(0, sp1));
    out.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    out.path = out.target.substr(0, out.target.find('?'));
    std::size_t content_length = 0;
    // A request without headers has no line break inside its head, so there is nothing left to
    // parse.
    std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
    while (!rest.empty()) {
        auto end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name(line.substr(0, colon));
        std::string value(base::trim(line.substr(colon + 1)));
        if (base::iequals_ascii(name, "Content-Length")) content_length = std::stoull(value);
        out.headers.add(std::move(name), std::move(value));
    }
    // Skips the four bytes of the blank line. With the head ending at 60 and a length of 10, the
    // loop reads until the buffer holds 74 bytes. Without a Content-Length the body is empty.
    std::size_t body_start = head_end + 4;
    while (buffer.size() < body_start + content_length) {
        int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    out.body = buffer.substr(body_start, content_length);
    // Removes just this request; bytes the client sent after it stay at the front for the next
    // call.
    buffer.erase(0, body_start + content_length);
    return true;
}

// Returns true only when all the data was taken. Each call is capped at 1 MiB because SSL_write
// takes an int length, and empty data makes no call at all.
bool write_all(SSL* ssl, std::string_view data) {
    while (!data.empty()) {
        int n = SSL_write(ssl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

FakeUpstream::FakeUpstream() : tls_(std::make_unique<Tls>()) {
    // A write to a connection the client has closed must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    const auto& certs = test_certificates();
    tls_->ctx = SSL_CTX_new(TLS_server_method());
    if (tls_->ctx == nullptr) fail("SSL_CTX_new");
    BIO* cert_bio = BIO_new_mem_buf(certs.server_cert_pem.data(), static_cast<int>(certs.server_cert_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    BIO_free(cert_bio);
    BIO* key_bio = BIO_new_mem_buf(certs.server_key_pem.data(), static_cast<int>(certs.server_key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    BIO_free(key_bio);
    if (cert == nullptr || key == nullptr || SSL_CTX_use_certificate(tls_->ctx, cert) != 1 ||
        SSL_CTX_use_PrivateKey(tls_->ctx, key) != 1)
        fail("certificate");
    // The context holds its own references to the certificate and the key, so the local ones are
    // dropped.
    X509_free(cert);
    EVP_PKEY_free(key);
    // Set before listen(), because a request can arrive as soon as the accept thread runs.
    handler_ = [](const ReceivedRequest&) { return FakeReply::json(404, R"({"error":"not here"})"); };
    listen();
}

// The flags end stalls and trickles, and the shutdowns make blocked reads and the blocked accept
// return. The listener is closed after the accept thread is joined, so that thread cannot use a
// descriptor number that has been reused.
FakeUpstream::~FakeUpstream() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
        released_ = true;
        // Shut down but not closed: each descriptor is closed by the serve() call that owns it.
        for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    if (listener_ >= 0) ::close(listener_);
    // No worker can be added once the accept thread has ended. The joins happen without the mutex,
    // since serve() needs it to finish.
    std::vector<std::thread> workers;
    {
        std::lock_guard guard(mutex_);
        workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
}

// port_ is 0 the first time, so the kernel picks a free port, which is read back below. A later
// call binds that same port, and the address from base() stays valid across a refusing spell.
void FakeUpstream::listen() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) fail("socket");
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("bind");
    if (::listen(listener_, 128) != 0) fail("listen");
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

// Repeating the current state does nothing. listener_ and acceptor_ are used here without the
// mutex, so calls must not overlap each other or the destructor.
void FakeUpstream::set_refusing(bool refusing) {
    if (refusing) {
        if (listener_ < 0) return;
        {
            // Open keep-alive connections go too, so no request reaches the service any more.
            std::lock_guard guard(mutex_);
            for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
        }
        ::shutdown(listener_, SHUT_RDWR);
        // Joined before the close for the same reason as in the destructor, and because listen()
        // assigns a new thread to acceptor_, which must not be joinable then.
        acceptor_.join();
        ::close(listener_);
        listener_ = -1;
    } else if (listener_ < 0) {
        listen();
    }
}

void FakeUpstream::accept_loop() {
    for (;;) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // These errors concern one attempt, so accepting goes on. Others, including the one
            // caused by shutting the listener down, end the thread.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // Sends small writes at once, so trickled bytes are not gathered into larger packets.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Held until the worker is registered. The destructor therefore either finds this
        // descriptor in connections_ or has already set stopping_, which is checked next.
        std::lock_guard guard(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        connections_.push_back(fd);
        ++accepted_;
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

// Waits before every byte, the first included: 3 bytes at 100 ms take about 300 ms. A false return
// means the wait was cut short by a release or stop, or the write failed, and the caller closes
// the connection.
bool FakeUpstream::trickle(SSL* ssl, std::string_view body, std::chrono::milliseconds interval) {
    for (char byte : body) {
        {
            std::unique_lock lock(mutex_);
            if (changed_.wait_for(lock, interval, [this] { return stopping_ || released_; })) return false;
        }
        if (!write_all(ssl, std::string_view(&byte, 1))) return false;
    }
    return true;
}

// The request is recorded before its reply is chosen, so wait_for() can return while the answer is
// still unwritten. Routes win over the handler.
FakeReply FakeUpstream::answer(const ReceivedRequest& request) {
    Handler handler;
    {
        std::lock_guard guard(mutex_);
        received_.push_back(request);
        for (const auto& [method, path, reply] : routes_)
            if (method == request.method && path == request.path) {
                changed_.notify_all();
                return reply;
            }
        // Copied so that it runs without the mutex; a handler may then call received() or route()
        // without deadlock, and several connections may run it at the same time.
        handler = handler_;
    }
    changed_.notify_all();
    return handler(request);
}

// Owns the descriptor until the end. Every break leads to the cleanup below, as does a failed
// handshake.
void FakeUpstream::serve(int fd) {
    SSL* ssl = SSL_new(tls_->ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        std::string buffer;
        ReceivedRequest request;
        while (read_request(ssl, buffer, request)) {
            FakeReply reply = answer(request);
            if (reply.action == FakeReply::Action::stall) {
                std::unique_lock lock(mutex_);
                // Wakes on release or destruction, not when the client goes away.
                changed_.wait(lock, [this] { return released_; });
                break;
            }
            if (reply.action == FakeReply::Action::drop) break;
            bool no_body = request.method == "HEAD" || reply.status == 204 || reply.status == 304 ||
                           (reply.status >= 100 && reply.status < 200);
            std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_of(reply.status) + "\r\n";
            for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
            // cut_body promises 100 bytes more than it sends: a 20-byte body is announced as 120,
            // then the connection closes. A Content-Length set in the reply's headers replaces
            // this number.
            std::size_t announced = reply.body.size() + (reply.action == FakeReply::Action::cut_body ? 100 : 0);
            bool no_length = reply.action == FakeReply::Action::no_length;
            if (no_length) head += "Connection: close\r\n";
            if (!no_length && !reply.headers.contains("Content-Length") && !(reply.status == 204 || reply.status == 304))
                head += "Content-Length: " + std::to_string(announced) + "\r\n";
            head += "\r\n";
            if (!write_all(ssl, head)) break;
            if (reply.trickle.count() > 0) {
                if (!trickle(ssl, reply.body, reply.trickle)) break;
            } else if (!no_body && !write_all(ssl, reply.body)) {
                break;
            }
            if (no_length) {
                // Sends the TLS close notice, so the client can tell the end of a body without a
                // length from a broken connection.
                SSL_shutdown(ssl);
                break;
            }
            if (reply.action == FakeReply::Action::answer_twice) {
                if (!(write_all(ssl, head) && (no_body || write_all(ssl, reply.body)))) break;
                std::lock_guard guard(mutex_);
                // Counted after the second copy is written in full, which is what
                // wait_answered_twice() relies on.
                ++answered_twice_;
                changed_.notify_all();
            }
            if (reply.action == FakeReply::Action::cut_body) break;
            auto connection = request.headers.get("Connection");
            if (connection && base::iequals_ascii(*connection, "close")) break;
        }
    }
    SSL_free(ssl);
    // Unlisting and closing happen under one lock, so a shutdown over connections_ cannot hit a
    // number that now belongs to another socket. SSL_free leaves a descriptor given through
    // SSL_set_fd open.
    std::lock_guard guard(mutex_);
    std::erase(connections_, fd);
    ::close(fd);
}

SilentHost::SilentHost() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the silent host cannot listen");
    port_ = ntohs(address.sin_port);
}

SilentHost::~SilentHost() {
    if (listener_ >= 0) ::close(listener_);
}

std::string SilentHost::base() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string FakeUpstream::base() const { return "https://127.0.0.1:" + std::to_string(port_); }

void FakeUpstream::on(Handler handler) {
    std::lock_guard guard(mutex_);
    handler_ = std::move(handler);
}

void FakeUpstream::route(std::string method, std::string path, FakeReply reply) {
    std::lock_guard guard(mutex_);
    // A route given again for the same method and path replaces the old one, so at most one entry
    // matches a request.
    std::erase_if(routes_, [&](const auto& r) { return std::get<0>(r) == method && std::get<1>(r) == path; });
    routes_.emplace_back(std::move(method), std::move(path), std::move(reply));
}

std::vector<ReceivedRequest> FakeUpstream::received() const {
    std::lock_guard guard(mutex_);
    return received_;
}

// The path excludes the query, so a request for "/a?x=1" counts for "/a".
std::size_t FakeUpstream::count(std::string_view path) const {
    std::lock_guard guard(mutex_);
    return static_cast<std::size_t>(
        std::count_if(received_.begin(), received_.end(), [&](const auto& r) { return r.path == path; }));
}

bool FakeUpstream::wait_answered_twice(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return answered_twice_ >= n; });
}

// Counted before the TLS handshake, so connections whose handshake fails are included.
std::size_t FakeUpstream::connections_accepted() const {
    std::lock_guard guard(mutex_);
    return accepted_;
}

// Counts from the start of the server, not from this call; false means the limit passed first.
bool FakeUpstream::wait_for(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return received_.size() >= n; });
}

// The flag is not reset: later stalls end at once, and later trickles stop before their first
// byte.
void FakeUpstream::release_stalled() {
    {
        std::lock_guard guard(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

server::UpstreamClientOptions test_client_options() {
    auto options = server::program_client_options();
    options.root_certificates = test_certificates().ca_pem;
    options.proxy = {};
    return options;
}

std::shared_ptr<server::UpstreamClient> test_client() {
    auto client = server::UpstreamClient::create(test_client_options());
    // A failed creation reaches the test as an exception with the error text.
    if (!client) throw std::runtime_error(client.error());
    return *client;
}

}  // namespace tk::test
