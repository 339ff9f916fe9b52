/*
 * Sets and reads the speed of a serial line through the kernel's termios2 calls, which take the
 * speed as a plain number.
 */
#include "printing/serial_speed.hpp"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace tk::printing {

int set_serial_speed(int fd, unsigned baud) {
    struct termios2 settings;
    if (ioctl(fd, TCGETS2, &settings) != 0) return errno;
    // The old speed code shares these bits with BOTHER, so it is cleared first; BOTHER makes the
    // kernel use the numeric speeds below.
    settings.c_cflag &= ~CBAUD;
    settings.c_cflag |= BOTHER;
    settings.c_ispeed = baud;
    settings.c_ospeed = baud;
    if (ioctl(fd, TCSETS2, &settings) != 0) return errno;
    return 0;
}

unsigned serial_output_speed(int fd) {
    struct termios2 settings;
    return ioctl(fd, TCGETS2, &settings) == 0 ? settings.c_ospeed : 0;
}

}  // namespace tk::printing
