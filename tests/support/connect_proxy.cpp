/*
 * A small HTTP proxy on loopback that knows just CONNECT, for tests that need one between client
 * and server. One thread accepts connections and gives each a worker, which reads the request,
 * notes the target and then refuses, closes or relays as the mode says. Sockets, workers, targets
 * and the stop flag are shared under mutex_. The destructor shuts the sockets down to wake threads
 * blocked on them, then joins first the acceptor and after it the workers.
 */
#include "support/connect_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>

namespace tk::test {

namespace {

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // send may take just part of the data, hence the loop. Without MSG_NOSIGNAL a peer that
        // has gone would raise SIGPIPE and end the test program.
        auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int connect_local(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Copies bytes both ways until one side ends.
void relay(int a, int b) {
    char buffer[16384];
    for (;;) {
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        // No time-out: an idle tunnel waits here until a side ends or the destructor shuts its
        // sockets down, which wakes poll.
        if (::poll(fds, 2, -1) <= 0) return;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            auto n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0 || !send_all(fds[1 - i].fd, std::string_view(buffer, static_cast<std::size_t>(n)))) return;
        }
    }
}

}  // namespace

ConnectProxy::ConnectProxy(Mode mode) : mode_(mode) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("connect proxy: socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("connect proxy: listen");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
    {
        std::lock_guard guard(mutex_);
        // Flag and shutdown go under one lock: accept_loop either has its socket in the list by
        // now or sees the flag and closes it.
        stopping_ = true;
        for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::vector<std::thread> workers;
    {
        std::lock_guard guard(mutex_);
        // Taken out so the joins run without the lock, which serve needs to finish.
        workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectProxy::targets() const {
    std::lock_guard guard(mutex_);
    return targets_;
}

void ConnectProxy::accept_loop() {
    for (;;) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        std::lock_guard guard(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        sockets_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void ConnectProxy::serve(int client) {
    // Read byte by byte up to the blank line, so bytes meant for the tunnel stay in the socket.
    std::string head;
    char c;
    while (!head.ends_with("\r\n\r\n") && head.size() < 8192 && ::recv(client, &c, 1, 0) == 1) head += c;
    // "CONNECT host:port HTTP/1.1"
    std::string target;
    // For CONNECT localhost:4433 HTTP/1.1 the second space is at 22, so 22 - 8 = 14 characters
    // give localhost:4433. Another method leaves target empty, and host with it, which ends in the
    // 403.
    if (head.starts_with("CONNECT ")) target = head.substr(8, head.find(' ', 8) - 8);
    {
        std::lock_guard guard(mutex_);
        if (!target.empty()) targets_.push_back(target);
    }
    auto colon = target.rfind(':');
    std::string host = target.substr(0, colon == std::string::npos ? 0 : colon);
    int upstream = -1;
    Mode mode = mode_;
    if (mode == Mode::refuse || (host != "127.0.0.1" && host != "localhost")) {
        send_all(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    } else if (mode == Mode::close_tunnel) {
        send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n");
    } else if ((upstream = connect_local(std::atoi(target.substr(colon + 1).c_str()))) < 0) {
        send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    } else {
        {
            std::lock_guard guard(mutex_);
            sockets_.push_back(upstream);
        }
        if (send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n")) relay(client, upstream);
    }
    std::lock_guard guard(mutex_);
    for (int fd : {client, upstream}) {
        if (fd < 0) continue;
        // Removed and closed under one lock, so the destructor cannot shut down a number that the
        // system has since given to another socket.
        std::erase(sockets_, fd);
        ::close(fd);
    }
}

}  // namespace tk::test
