/*
 * Relays TCP connections from one loopback port to another and can be switched off and on, which
 * cuts the open connections and refuses new ones. One thread accepts; each connection gets a
 * detached thread that copies bytes both ways. A listener_ of -1 means off, and the mutex guards
 * the set of open sockets and the count of running pumps.
 */
#include "support/standin/standin_switch.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace tk::test {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

// send may take only part of the data: if 10000 of 16384 bytes go out, the loop sends the other
// 6384. MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that could
// end the process.
bool write_all(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

}  // namespace

StandinSwitch::StandinSwitch(int port, int target_port) : port_(port), target_port_(target_port) { listen(); }

// Switching off comes first because it shuts the open sockets down, which wakes pumps blocked on
// them. The pumps are detached and use this object, so it must wait until their count is zero.
StandinSwitch::~StandinSwitch() {
    set_reachable(false);
    std::unique_lock lock(mutex_);
    stopping_ = true;
    pumps_done_.wait(lock, [this] { return pumps_ == 0; });
}

void StandinSwitch::listen() {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) throw std::runtime_error("stand-in switch: socket");
    // Lets the same port be bound again while connections from before a switch-off still linger in
    // TIME_WAIT.
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    auto addr = loopback(port_);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 128) != 0) {
        ::close(listener);
        throw std::runtime_error("stand-in switch: cannot listen on 127.0.0.1:" + std::to_string(port_));
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    // If port 0 was asked for, this keeps the port the system chose, so switching on again returns
    // to the same one.
    port_ = ntohs(addr.sin_port);
    listener_ = listener;
    acceptor_ = std::thread([this, listener] { accept_loop(listener); });
}

bool StandinSwitch::reachable() const {
    std::lock_guard lock(mutex_);
    return listener_ >= 0;
}

void StandinSwitch::set_reachable(bool reachable) {
    std::unique_lock lock(mutex_);
    if (reachable == (listener_ >= 0)) return;
    if (reachable) {
        lock.unlock();
        listen();
        return;
    }
    ::shutdown(listener_, SHUT_RDWR);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    int listener = listener_;
    listener_ = -1;
    // The accept thread takes this mutex, so joining it with the lock held could deadlock. The
    // listener is closed only after the join, so its number cannot be reused while that thread
    // still accepts on it.
    lock.unlock();
    acceptor_.join();
    ::close(listener);
}

void StandinSwitch::accept_loop(int listener) {
    for (;;) {
        int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        std::lock_guard lock(mutex_);
        // A connection accepted just as the switch goes off is closed here, since listener_ no
        // longer matches.
        if (stopping_ || listener_ != listener) {
            ::close(client);
            return;
        }
        open_.insert(client);
        // Counted before the thread starts, so the destructor cannot see zero while a pump is
        // about to run.
        ++pumps_;
        std::thread([this, client] { pump(client); }).detach();
    }
}

void StandinSwitch::pump(int client) {
    int service = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto addr = loopback(target_port_);
    bool connected = service >= 0 && ::connect(service, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (connected) {
        {
            std::lock_guard lock(mutex_);
            open_.insert(service);
            // Switched off while connecting: this connection goes too.
            if (listener_ < 0) ::shutdown(client, SHUT_RDWR);
        }
        pollfd fds[2] = {{client, POLLIN, 0}, {service, POLLIN, 0}};
        char buffer[16384];
        for (bool open = true; open;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (int i = 0; i < 2 && open; ++i) {
                // Hang-ups and errors count as well as data: recv then returns 0 or less and ends
                // the loop.
                if (fds[i].revents == 0) continue;
                ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                // 1 - i is the opposite side: bytes from the client (0) go to the service (1) and
                // back. End of stream on either side ends both directions.
                open = n > 0 && write_all(fds[1 - i].fd, buffer, n);
            }
        }
    }
    // Each socket leaves the set under the same lock as its close, so set_reachable cannot shut
    // down a number that has since been reused.
    std::lock_guard lock(mutex_);
    open_.erase(client);
    ::close(client);
    if (service >= 0) {
        open_.erase(service);
        ::close(service);
    }
    if (--pumps_ == 0) pumps_done_.notify_all();
}

}  // namespace tk::test
