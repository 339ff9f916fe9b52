#include "server/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace tk::server {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Connections read at once; more wait in the backlog until one is answered.
constexpr std::size_t kOpenConnections = 32;

// Owns fd by convention only: there is no destructor, so each path out of serve must close it
// exactly once.
struct Connection {
    int fd;
    SteadyClock::time_point deadline;
    std::string head;
    bool complete = false;
};

// Call it only while the head is below the limit: with no room left, recv would return 0 and look
// like a closed peer. Bytes already read are kept on close or failure, so the answer may see a
// partial head.
void read_some(Connection& connection) {
    char buffer[kLoopbackHeadLimit];
    std::size_t room = kLoopbackHeadLimit - connection.head.size();
    ssize_t n = ::recv(connection.fd, buffer, room, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {  // closed by the peer, or a failed read
        connection.complete = true;
        return;
    }
    connection.head.append(buffer, static_cast<std::size_t>(n));
    connection.complete = connection.head.size() >= kLoopbackHeadLimit || connection.head.find("\r\n\r\n") != std::string::npos;
}

// The connection that arrived first of those that have sent no byte yet (the open ones are kept in order
// of arrival).
std::vector<Connection>::iterator oldest_silent(std::vector<Connection>& open) {
    return std::find_if(open.begin(), open.end(), [](const Connection& c) { return c.head.empty() && !c.complete; });
}

// The socket does not block, so a full send buffer is waited on for up to 1,000 ms at a time. If
// that wait expires or sending fails, the rest of the reply is dropped and the socket is still
// closed.
void write_and_close(int fd, std::string_view reply) {
    while (!reply.empty()) {
        ssize_t n = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd out{fd, POLLOUT, 0};
            if (::poll(&out, 1, 1000) > 0) continue;
        }
        if (n <= 0) break;
        reply.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

}  // namespace

std::expected<LoopbackListener, std::string> LoopbackListener::bind() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0) {
        // The text is taken before close(), which may change errno.
        std::string error = std::strerror(errno);
        ::close(fd);
        return std::unexpected(error);
    }
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        std::string error = std::strerror(errno);
        ::close(fd);
        return std::unexpected(error);
    }
    return LoopbackListener(fd, wake);
}

// The source is left with -1 in both fields, so its destructor closes nothing.
LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : listener_(std::exchange(other.listener_, -1)), wake_(std::exchange(other.wake_, -1)) {}

LoopbackListener::~LoopbackListener() {
    if (listener_ >= 0) ::close(listener_);
    if (wake_ >= 0) ::close(wake_);
}

int LoopbackListener::port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

void LoopbackListener::close() {
    if (listener_ >= 0) ::close(std::exchange(listener_, -1));
}

void LoopbackListener::stop() {
    // An eventfd takes writes of 8 bytes. The counter is never read back, so it stays readable: a
    // stop() before serve() still counts, and later serve() calls end at once too.
    std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

bool LoopbackListener::serve(const std::function<Answer(std::string_view head)>& answer,
                             std::chrono::milliseconds read_deadline) {
    std::vector<Connection> open;
    auto close_all = [&] {
        for (auto& connection : open) ::close(connection.fd);
    };
    for (;;) {
        std::vector<pollfd> watched{{wake_, POLLIN, 0}};
        // At the limit, a connection that has sent nothing makes way for a new one: connections a peer opens
        // and leaves silent (a browser's speculative ones, or a local program's) cannot keep the callback out
        // until their read deadline.
        auto silent = oldest_silent(open);
        bool accepting = open.size() < kOpenConnections || silent != open.end();
        if (accepting) watched.push_back({listener_, POLLIN, 0});
        for (const auto& connection : open) watched.push_back({connection.fd, POLLIN, 0});

        int timeout = -1;
        auto now = SteadyClock::now();
        for (const auto& connection : open) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(connection.deadline - now).count();
            left = std::max<decltype(left)>(left, 0);
            if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
        }
        int ready = ::poll(watched.data(), watched.size(), timeout);
        if (ready < 0 && errno != EINTR) {
            close_all();
            return false;
        }
        if (watched[0].revents != 0) {
            close_all();
            return false;
        }
        std::size_t first_connection = accepting ? 2 : 1;
        for (std::size_t i = 0; i < open.size(); ++i)
            if (watched[first_connection + i].revents != 0) read_some(open[i]);
        // The oldest silent one, looked up again: the reads above may have filled it.
        silent = oldest_silent(open);
        bool room = open.size() < kOpenConnections || silent != open.end();
        if (accepting && room && (watched[1].revents & POLLIN)) {
            // A failed accept is skipped; the loop accepts again.
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                if (open.size() >= kOpenConnections) {
                    ::close(silent->fd);
                    open.erase(silent);
                }
                open.push_back({fd, SteadyClock::now() + read_deadline, {}});
            }
        }
        now = SteadyClock::now();
        for (auto& connection : open)
            if (now >= connection.deadline) connection.complete = true;

        for (std::size_t i = 0; i < open.size();) {
            if (!open[i].complete) {
                ++i;
                continue;
            }
            Connection connection = std::move(open[i]);
            open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
            auto reply = answer(connection.head);
            write_and_close(connection.fd, reply.reply);
            if (reply.done) {
                close_all();
                return true;
            }
        }
    }
}

}  // namespace tk::server
