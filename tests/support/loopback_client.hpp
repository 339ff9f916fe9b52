#pragma once
// A raw TCP client of a listener on 127.0.0.1, as a browser would talk to it.
#include <string>
#include <string_view>

namespace tk::test {

// A connection to 127.0.0.1:port with a 10-second receive limit; -1 when refused.
int connect_loopback(int port);
// Reads until the peer closes (or the limit passes), then closes the descriptor.
std::string read_to_end(int fd);
// Sends the bytes on a new connection and reads the whole answer; "(refused)" when nothing listens.
std::string loopback_exchange(int port, std::string_view bytes);

}  // namespace tk::test
