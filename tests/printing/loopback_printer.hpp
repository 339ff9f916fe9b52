#pragma once
// A network ticket printer on 127.0.0.1: takes one connection and keeps what it receives until the sender
// closes. It can read slowly, answer status bytes first, drop the connection after a few bytes, never read,
// or reset the connection without reading.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace tk::test {

struct PrinterBehaviour {
    std::size_t read_chunk = 65536;
    std::chrono::microseconds pause{0};  // between reads: a slow printer
    std::string answer_first;            // status bytes sent before reading
    std::size_t drop_after = SIZE_MAX;   // reset the connection after this many bytes
    bool never_read = false;             // a stalled printer: reads nothing until the sender goes
    int receive_buffer = 0;              // a small receive window when set (bytes)
    // Resets the connection without reading anything, this long after it came.
    std::optional<std::chrono::milliseconds> reset_unread;
};

class LoopbackPrinter {
public:
    using Behaviour = PrinterBehaviour;

    explicit LoopbackPrinter(Behaviour behaviour = {}) {
        (void)pipe2(stop_, O_CLOEXEC);
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before listening, so that the accepted connection announces the small window.
        if (behaviour.receive_buffer > 0)
            setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &behaviour.receive_buffer, sizeof behaviour.receive_buffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 4);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        received_ = std::async(std::launch::async, [this, behaviour] { return serve(behaviour); });
    }
    ~LoopbackPrinter() {
        shutdown(listener_, SHUT_RDWR);
        (void)write(stop_[1], "x", 1);
        if (received_.valid()) received_.wait();
        close(listener_);
        close(stop_[0]);
        close(stop_[1]);
    }

    std::uint16_t port() const { return port_; }
    // What the printer received, once the sender has closed (or the printer dropped the connection).
    std::string received() { return received_.get(); }

    // A port on which nothing listens: connecting is refused.
    static std::uint16_t refused_port() {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        close(fd);
        return ntohs(address.sin_port);
    }

private:
    std::string serve(Behaviour behaviour) {
        int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return {};
        if (!behaviour.answer_first.empty())
            (void)send(connection, behaviour.answer_first.data(), behaviour.answer_first.size(), MSG_NOSIGNAL);
        std::string got;
        if (behaviour.reset_unread) {
            pollfd p{stop_[0], POLLIN, 0};
            (void)poll(&p, 1, static_cast<int>(behaviour.reset_unread->count()));
            linger reset{1, 0};
            setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            close(connection);
            return got;
        }
        if (behaviour.never_read) {
            pollfd p[2] = {{connection, POLLRDHUP, 0}, {stop_[0], POLLIN, 0}};
            (void)poll(p, 2, -1);
            close(connection);
            return got;
        }
        std::string chunk(behaviour.read_chunk, '\0');
        for (;;) {
            ssize_t n = recv(connection, chunk.data(), chunk.size(), 0);
            if (n <= 0) break;
            got.append(chunk.data(), static_cast<std::size_t>(n));
            if (got.size() >= behaviour.drop_after) {
                linger reset{1, 0};  // close with a reset, as a printer that gives up does
                setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                break;
            }
            if (behaviour.pause.count() > 0) std::this_thread::sleep_for(behaviour.pause);
        }
        close(connection);
        return got;
    }

    int listener_ = -1;
    int stop_[2] = {-1, -1};  // written when the test is done with a printer that never reads
    std::uint16_t port_ = 0;
    std::future<std::string> received_;
};

}  // namespace tk::test
