// The network transport: raw TCP to the printer (port 9100 on most).
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <linux/sockios.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/text.hpp"
#include "printing/messages.hpp"
#include "printing/transports.hpp"

namespace tk::printing {

namespace {

using Clock = std::chrono::steady_clock;

struct Socket {
    int fd = -1;
    Socket() = default;
    explicit Socket(int f) : fd(f) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd >= 0) close(fd);
    }
};

int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// One attempt on one address within the limit; interrupted waits go on within the same limit.
bool connect_within(int fd, const addrinfo& address, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    if (connect(fd, address.ai_addr, address.ai_addrlen) == 0) return true;
    if (errno != EINPROGRESS && errno != EINTR) return false;
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        int ready = poll(&p, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        int error = 0;
        socklen_t length = sizeof error;
        return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a printer that has closed the connection is an ordinary send failure, not SIGPIPE.
        ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // failed, timed out (SO_SNDTIMEO), or took nothing
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Whether a reset has come: the error it left is taken (and cleared) here.
bool reset_came(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0;
}

// Takes what the printer has sent without waiting. False when the reading fails (a reset); `closed` is set
// once the printer has shut its side.
bool read_available(int fd, bool& closed) {
    char sink[4096];
    for (;;) {
        ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n == 0) {
            closed = true;
            return true;
        }
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// After the last byte: true once the printer has acknowledged every byte (and the end of the stream)
// without a reset; false on a reset, or when the limit passes with bytes still unacknowledged. A written
// byte is not a printed one: a printer that never reads, or resets the connection, loses what is queued.
// Meanwhile what the printer sends is read and dropped, since bytes left unread at close would make the
// system reset the connection under data still in flight.
bool printer_took_everything(int fd, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    bool closed = false;  // the printer shut its side; it may still be reading
    for (;;) {
        int unacknowledged = 0;
        if (ioctl(fd, SIOCOUTQ, &unacknowledged) != 0) return false;
        if (!read_available(fd, closed) || reset_came(fd)) return false;
        if (unacknowledged == 0) return true;
        int wait = remaining_ms(deadline);
        if (wait == 0) return false;
        // Once the printer has closed its side the socket stays readable (and hung up): then only wait.
        pollfd p{fd, POLLIN, 0};
        if (closed) (void)poll(nullptr, 0, std::min(wait, 10));
        else if (poll(&p, 1, std::min(wait, 50)) < 0 && errno != EINTR) return false;
    }
}

}  // namespace

SendOutcome send_network(std::string_view host, std::uint16_t port, std::string_view bytes, bool english,
                         NetworkLimits limits) {
    const std::string addr = std::string(host) + ":" + std::to_string(port);
    const std::string name(base::trim_unicode_space(host));
    // A NUL would cut the name short and reach another host.
    if (name.find('\0') != std::string::npos) return std::unexpected(network_not_found_message(addr, english));

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return std::unexpected(network_not_found_message(addr, english));
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);

    // Only the first address is tried.
    const addrinfo& first = *addresses;
    Socket socket(::socket(first.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.fd < 0 || !connect_within(socket.fd, first, limits.connect))
        return std::unexpected(network_no_answer_message(addr, english));

    int flags = fcntl(socket.fd, F_GETFL);
    (void)fcntl(socket.fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval timeout{static_cast<time_t>(limits.send.count() / 1000),
                    static_cast<suseconds_t>(limits.send.count() % 1000 * 1000)};
    (void)setsockopt(socket.fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    if (!send_all(socket.fd, bytes)) return std::unexpected(network_dropped_message(addr, english));
    (void)shutdown(socket.fd, SHUT_WR);
    if (!printer_took_everything(socket.fd, limits.send))
        return std::unexpected(network_dropped_message(addr, english));
    return {};
}

}  // namespace tk::printing
