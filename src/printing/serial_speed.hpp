#pragma once
// Any whole number of bits per second on a serial port. Apart from the rest of the serial code because the
// kernel's termios2 header and the C library's termios.h cannot be included together.
namespace tk::printing {

// 0 on success, else the error number.
int set_serial_speed(int fd, unsigned baud);
// The output speed in bits per second, or 0 when it cannot be read.
unsigned serial_output_speed(int fd);

}  // namespace tk::printing
