/*
 * Opens plain TCP connections to a loopback port, sends raw bytes and gathers whatever comes back
 * until the peer closes or falls silent.
 */
#include "support/loopback_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace tk::test {

int connect_loopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // The limit holds for each recv(), not for the whole exchange: a peer that sends a byte every
    // 9 seconds never reaches it.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

std::string read_to_end(int fd) {
    std::string out;
    char buffer[4096];
    // Close (0) and error or timeout (-1) end the loop alike, so a partial answer is returned as
    // it stands.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

std::string loopback_exchange(int port, std::string_view bytes) {
    int fd = connect_loopback(port);
    if (fd < 0) return "(refused)";
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return read_to_end(fd);
}

}  // namespace tk::test
