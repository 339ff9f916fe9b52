#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "printing/serial_speed.hpp"
#include "printing/transports.hpp"

namespace tk::printing {

namespace {

// A pseudo-terminal: the program writes to its terminal side as to a serial port; the test reads the
// other side.
class PseudoTerminal {
public:
    PseudoTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master_, 0);
        EXPECT_EQ(grantpt(master_), 0);
        EXPECT_EQ(unlockpt(master_), 0);
        // Valid once the terminal side is granted and unlocked. ptsname returns a static buffer,
        // so the name is copied at once.
        path_ = ptsname(master_);
    }
    ~PseudoTerminal() { close(master_); }
    const std::string& path() const { return path_; }

    // Reads `size` bytes on another thread, or what came until a quiet second.
    std::future<std::string> read_async(std::size_t size) {
        // The thread uses this object's descriptor. Tests declare the future after the
        // PseudoTerminal, so it is destroyed first, and the destructor of a std::async future
        // waits for the thread before master_ is closed.
        return std::async(std::launch::async, [this, size] {
            std::string got;
            char chunk[65536];
            while (got.size() < size) {
                pollfd p{master_, POLLIN, 0};
                if (poll(&p, 1, 1000) <= 0) break;
                ssize_t n = read(master_, chunk, sizeof chunk);
                // On Linux, read fails with EIO once the terminal side has been closed and its
                // bytes are drained, so a sender that stops early ends the loop with a short
                // result.
                if (n <= 0) break;
                got.append(chunk, static_cast<std::size_t>(n));
            }
            return got;
        });
    }

private:
    int master_ = -1;
    std::string path_;
};

// The port's exclusive-use claim (TIOCEXCL) as the device holds it: 1 or 0, -1 when it cannot be read.
int exclusive_use(int fd) {
    int exclusive = -1;
    return ioctl(fd, TIOCGEXCL, &exclusive) == 0 ? exclusive : -1;
}

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    // 37 is odd, so i * 37 alone would repeat every 256 bytes. The i / 253 term shifts that cycle:
    // byte 0 is 0 but byte 256 is (9472 + 1) % 256 = 1, so a lost or doubled block of 256 bytes
    // shows.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 37 + i / 253) % 256);
    return bytes;
}

}  // namespace

TEST(SerialTransport, PortReceivesTheBytesUnchangedAt9600AndAt0Baud) {
    // Every byte value, including the ones a terminal in its cooked mode would turn into line endings,
    // signals or flow control.
    const std::string ticket = pattern(200000);
    for (std::uint32_t baud : {9600u, 0u}) {
        PseudoTerminal pty;
        // Has to run before the send: 200000 bytes are far more than the kernel buffers for a
        // pseudo-terminal, and the write would stall.
        auto received = pty.read_async(ticket.size());
        auto sent = send_serial(pty.path(), baud, ticket, false);
        ASSERT_TRUE(sent) << baud << ": " << sent.error();
        EXPECT_EQ(received.get(), ticket) << baud;
    }
}

TEST(SerialTransport, PortIsLeftRaw8N1AtTheBaudRate) {
    PseudoTerminal pty;
    auto received = pty.read_async(3);
    ASSERT_TRUE(send_serial(pty.path(), 250000, "abc", false));
    EXPECT_EQ(received.get(), "abc");
    // The pseudo-terminal lives on while the test holds its other side, so a second open sees the
    // settings send_serial left. 250000 has no constant in termios.h, hence serial_output_speed
    // below.
    int fd = open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios settings{};
    ASSERT_EQ(tcgetattr(fd, &settings), 0);
    EXPECT_EQ(serial_output_speed(fd), 250000u);
    close(fd);
    EXPECT_EQ(settings.c_cflag & CSIZE, unsigned(CS8));
    EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    // With output processing on, a 0x0A in a ticket could go out as 0x0D 0x0A and corrupt raster
    // data.
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
}

TEST(SerialTransport, MissingPortInBothLanguages) {
    auto es = send_serial("/dev/tk-no-such-port", 9600, "x", false);
    auto en = send_serial("/dev/tk-no-such-port", 9600, "x", true);
    ASSERT_FALSE(es);
    ASSERT_FALSE(en);
    EXPECT_EQ(es.error(), "No se pudo abrir el puerto /dev/tk-no-such-port: No such file or directory. Revisa que la "
                          "impresora esté encendida y emparejada.");
    EXPECT_EQ(en.error(), "The port /dev/tk-no-such-port could not be opened: No such file or directory. Check that "
                          "the printer is on and paired.");
}

TEST(SerialTransport, OpeningFailures) {
    PseudoTerminal pty;
    // /dev/null opens without trouble, so its error comes from the terminal check. The second path
    // needs the explicit length 2, or the literal would end at its NUL.
    struct Case {
        std::string path, error;
    } cases[] = {
        {"/dev/null", "Not a typewriter"},
        // A NUL would cut the path short and open another device.
        {pty.path() + std::string("\0x", 2), "Invalid argument"},
    };
    for (const auto& c : cases) {
        auto sent = send_serial(c.path, 9600, "x", true);
        ASSERT_FALSE(sent) << c.path;
        EXPECT_EQ(sent.error(), "The port " + c.path + " could not be opened: " + c.error +
                                    ". Check that the printer is on and paired.");
    }
}

TEST(SerialTransport, PortHeldByAnotherJobFailsAtOnceAndTheHolderKeepsIt) {
    PseudoTerminal pty;
    int holder = open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // flock belongs to the open file description, so a second open in the same process conflicts
    // just as another program's would.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    auto sent = send_serial(pty.path(), 9600, "x", false);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "No se pudo abrir el puerto " + pty.path() +
                                ": Unable to acquire exclusive lock on serial port. Revisa que la impresora esté "
                                "encendida y emparejada.");
    // The holder still writes to its port.
    auto received = pty.read_async(2);
    EXPECT_EQ(write(holder, "ok", 2), 2);
    EXPECT_EQ(received.get(), "ok");
    close(holder);
}

TEST(SerialTransport, AJobThatLosesThePortLeavesTheHoldersExclusiveUse) {
    // The holder claims the port as a job does. Root may still open a claimed port, and then fails only at
    // the lock; anyone else is refused the open. Either way the claim must stay the holder's.
    PseudoTerminal pty;
    int holder = open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    auto sent = send_serial(pty.path(), 9600, "x", true);
    ASSERT_FALSE(sent);
    const std::string reason = geteuid() == 0 ? "Unable to acquire exclusive lock on serial port" : "Device or resource busy";
    EXPECT_EQ(sent.error(), "The port " + pty.path() + " could not be opened: " + reason +
                                ". Check that the printer is on and paired.");
    EXPECT_EQ(exclusive_use(holder), 1);
    close(holder);
}

TEST(SerialTransport, AFinishedJobGivesUpItsExclusiveUse) {
    PseudoTerminal pty;
    auto received = pty.read_async(1);
    ASSERT_TRUE(send_serial(pty.path(), 9600, "x", false));
    EXPECT_EQ(received.get(), "x");
    int watcher = open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(watcher, 0) << "the port is still claimed";
    EXPECT_EQ(exclusive_use(watcher), 0);
    close(watcher);
}

TEST(SerialTransport, StalledPortEndsTheWriteWithinItsLimit) {
    // Nobody reads the other side: the port stops taking bytes, and the write gives up at its limit.
    PseudoTerminal pty;
    // 4 MiB cannot fit in the kernel's buffer, so the write is certain to block. The short limits
    // keep the test quick.
    auto sent = send_serial(pty.path(), 9600, pattern(4 * 1024 * 1024), true,
                            {.write_wait = std::chrono::milliseconds(200), .drain = std::chrono::milliseconds(200)});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "Could not write to the port " + pty.path() + ": Operation timed out.");
}

}  // namespace tk::printing
