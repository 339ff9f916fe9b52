// The serial transport. The port stays non-blocking for the whole send: a blocking write on a terminal
// waits for room without any limit, so each write goes only as far as the port takes at once, after a
// bounded wait for it to be writable.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "printing/messages.hpp"
#include "printing/serial_speed.hpp"
#include "printing/transports.hpp"

namespace tk::printing {

namespace {

using Clock = std::chrono::steady_clock;

// The open port: closes (which drops the lock) on every way out, and gives up the exclusive use only when
// this job claimed it and took the lock. The claim is a flag of the device, not of this descriptor: a job
// that lost the lock to another one (root may open a claimed port) would otherwise clear the claim of the
// job that is printing.
class Port {
public:
    explicit Port(int fd) : fd_(fd) {}
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    ~Port() {
        if (claimed_ && locked_) (void)ioctl(fd_, TIOCNXCL);
        close(fd_);
    }
    int fd() const { return fd_; }
    bool claimed_ = false;  // TIOCEXCL set by this job
    bool locked_ = false;   // the flock taken by this job

private:
    int fd_;
};

std::expected<void, std::string> fail(int error) { return std::unexpected(serial_error_text(error)); }

std::expected<void, std::string> set_up(Port& port, std::uint32_t baud) {
    const int fd = port.fd();
    if (ioctl(fd, TIOCEXCL) != 0) return fail(errno);
    port.claimed_ = true;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::unexpected(std::string("Unable to acquire exclusive lock on serial port"));
        return fail(errno);
    }
    port.locked_ = true;
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) return fail(errno);
    settings.c_cflag |= CREAD | CLOCAL;
    cfmakeraw(&settings);
    if (tcsetattr(fd, TCSANOW, &settings) != 0) return fail(errno);
    termios applied{};
    if (tcgetattr(fd, &applied) != 0) return fail(errno);
    if (applied.c_iflag != settings.c_iflag || applied.c_oflag != settings.c_oflag ||
        applied.c_cflag != settings.c_cflag || applied.c_lflag != settings.c_lflag)
        return std::unexpected(std::string("Settings did not apply correctly"));
    if (baud > 0 && tcflush(fd, TCIOFLUSH) != 0) return fail(errno);

    if (tcgetattr(fd, &settings) != 0) return fail(errno);
    settings.c_iflag &= ~(IGNPAR | INPCK | IXON | IXOFF);
    settings.c_iflag |= IGNPAR;
    settings.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    settings.c_cflag |= CS8;
    if (tcsetattr(fd, TCSANOW, &settings) != 0) return fail(errno);
    if (baud != 0)
        if (int error = set_serial_speed(fd, baud)) return fail(error);
    return {};
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes, std::chrono::milliseconds wait) {
    while (!bytes.empty()) {
        pollfd p{fd, POLLOUT, 0};
        int ready = poll(&p, 1, static_cast<int>(wait.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (ready == 0) return std::unexpected(std::string("Operation timed out"));
        if (p.revents & (POLLHUP | POLLNVAL)) return std::unexpected(std::string("Broken pipe"));
        if (p.revents & POLLERR) return std::unexpected(std::string("I/O error"));
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return fail(errno);
        }
        if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// tcdrain itself has no limit: wait, within the limit, until the driver holds no more output, and only
// then let tcdrain see the last bytes out of the device.
std::expected<void, std::string> drain(int fd, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (int queued = 0; ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0;) {
        if (Clock::now() >= deadline) return std::unexpected(std::string("timeout for retrying flush reached"));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    while (tcdrain(fd) != 0) {
        if (errno != EINTR) return std::unexpected(std::string("flush failed"));
        if (Clock::now() >= deadline) return std::unexpected(std::string("timeout for retrying flush reached"));
    }
    return {};
}

}  // namespace

SendOutcome send_serial(std::string_view path, std::uint32_t baud, std::string_view bytes, bool english,
                        SerialLimits limits) {
    // A NUL would cut the path short and open another device.
    if (path.find('\0') != std::string_view::npos) return std::unexpected(serial_open_message(path, "Invalid argument", english));
    int fd = open(std::string(path).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(serial_open_message(path, serial_error_text(errno), english));
    Port port(fd);
    if (auto ready = set_up(port, baud); !ready) return std::unexpected(serial_open_message(path, ready.error(), english));
    if (auto written = write_all(fd, bytes, limits.write_wait); !written)
        return std::unexpected(serial_write_message(path, written.error(), english));
    if (auto drained = drain(fd, limits.drain); !drained)
        return std::unexpected(serial_write_message(path, drained.error(), english));
    return {};
}

}  // namespace tk::printing
