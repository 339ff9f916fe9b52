#pragma once
// Sending one finished ESC/POS stream to a ticket printer: over a serial port or a TCP connection. Each send
// blocks its thread; the outcome is success or one user message in the job's language. Nothing is read back:
// success means the bytes were taken (drained out of the port, acknowledged by the network printer), not
// that paper came out.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tk::printing {

using SendOutcome = std::expected<void, std::string>;  // the error is the message for the user

struct SerialLimits {
    std::chrono::milliseconds write_wait{20000};  // for the port to take more data, per write
    std::chrono::milliseconds drain{20000};       // for the output to be transmitted
};

// Exclusive use of the port (TIOCEXCL and a flock held for the send), raw 8N1 without flow control, the
// speed set to exactly `baud` unless it is 0 (then the port's speed and pending data are left alone).
SendOutcome send_serial(std::string_view path, std::uint32_t baud, std::string_view bytes, bool english,
                        SerialLimits limits = {});

struct NetworkLimits {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds send{20000};  // per stalled send, and for the peer to acknowledge the last byte
};

// The first address that `host` (Unicode white space trimmed) resolves to, one connection attempt. After
// the last byte the sending side is shut down and what the printer sends back is read and dropped until
// it has acknowledged everything, so that closing never resets the connection under data in flight. A
// reset, or the limit passing with bytes still unacknowledged, is the dropped-connection message.
SendOutcome send_network(std::string_view host, std::uint16_t port, std::string_view bytes, bool english,
                         NetworkLimits limits = {});

}  // namespace tk::printing
