/*
 * Runs send_network against a listener on the loopback address and checks that the printer got
 * exactly the bytes given, or that the caller got the right message in the chosen language. Each
 * LoopbackPrinter serves one connection on its own thread; received() waits for that connection to
 * end and can be called once. Success has to mean that the other side took the bytes, not just
 * that the system queued them. The tests of stalled or unanswered connections pass short limits,
 * so that a wait which ignores them shows.
 */
#include <gtest/gtest.h>

#include "printing/loopback_printer.hpp"
#include "printing/transports.hpp"

namespace tk::printing {

namespace {

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    // The multiplier alone would repeat every 256 bytes; i / 997 shifts the sequence as it goes,
    // so a lost, doubled or swapped block shows up. Bytes 0, 1 and 2 are 0, 131 and 6 (262 - 256),
    // and byte 997 is 48 where the product alone gives 47.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 997) % 256);
    return bytes;
}

}  // namespace

TEST(NetworkTransport, PrinterReceivesIdenticalBytes) {
    test::LoopbackPrinter printer;
    const std::string ticket = pattern(5000);
    // The last argument chooses the language of the messages: false for Spanish, true for English.
    ASSERT_TRUE(send_network("127.0.0.1", printer.port(), ticket, false));
    EXPECT_EQ(printer.received(), ticket);
}

TEST(NetworkTransport, TenMegabytesReachASlowPrinterWhole) {
    test::LoopbackPrinter printer({.read_chunk = 16384, .pause = std::chrono::microseconds(200)});
    // At 16,384 bytes a read this takes at least 640 reads with a pause after each, so the socket
    // buffers fill up and the sender has to carry on after partial sends.
    const std::string ticket = pattern(10 * 1024 * 1024);
    ASSERT_TRUE(send_network("127.0.0.1", printer.port(), ticket, true));
    EXPECT_EQ(printer.received(), ticket);
}

TEST(NetworkTransport, StatusBytesFromThePrinterDoNotResetTheConnectionUnderTheLastBytes) {
    // Unread bytes at close would make the system reset the connection and drop what is still queued.
    test::LoopbackPrinter printer({.read_chunk = 16384, .pause = std::chrono::microseconds(100),
                                   .answer_first = std::string("\x12\x00\x00\x0f", 4)});
    // Large enough that part of it can still be queued when the sender has handed over its last
    // byte, which is when a reset would lose data.
    const std::string ticket = pattern(4 * 1024 * 1024);
    ASSERT_TRUE(send_network("127.0.0.1", printer.port(), ticket, false));
    EXPECT_EQ(printer.received(), ticket);
}

TEST(NetworkTransport, HostIsTrimmedForTheResolverButShownAsStored) {
    test::LoopbackPrinter printer;
    ASSERT_TRUE(send_network(" 127.0.0.1\t", printer.port(), "abc", false));
    EXPECT_EQ(printer.received(), "abc");

    // Connecting to a port that was bound and closed again fails at once, which gives the message
    // without waiting for a limit.
    auto port = test::LoopbackPrinter::refused_port();
    auto refused = send_network(" 127.0.0.1 ", port, "abc", false);
    ASSERT_FALSE(refused);
    // The two spaces before the address and the one after it are meant: the message shows the host
    // untrimmed.
    EXPECT_EQ(refused.error(), "La impresora no respondió en  127.0.0.1 :" + std::to_string(port) +
                                   ". Revisa que esté encendida y en la misma red.");
}

TEST(NetworkTransport, FailuresGiveTheirMessagesInBothLanguages) {
    auto port = test::LoopbackPrinter::refused_port();
    const std::string at = "127.0.0.1:" + std::to_string(port);
    auto refused_es = send_network("127.0.0.1", port, "x", false);
    auto refused_en = send_network("127.0.0.1", port, "x", true);
    ASSERT_FALSE(refused_es);
    ASSERT_FALSE(refused_en);
    EXPECT_EQ(refused_es.error(), "La impresora no respondió en " + at + ". Revisa que esté encendida y en la misma red.");
    EXPECT_EQ(refused_en.error(), "The printer did not answer at " + at + ". Check that it is on and on the same network.");

    // Names under ".invalid" are reserved and never resolve, so this fails in the lookup and not
    // in the connection, and gets a message of its own.
    auto unknown_es = send_network("impresora.invalid", 9100, "x", false);
    auto unknown_en = send_network("impresora.invalid", 9100, "x", true);
    ASSERT_FALSE(unknown_es);
    ASSERT_FALSE(unknown_en);
    EXPECT_EQ(unknown_es.error(), "No se encontró la impresora impresora.invalid:9100. Revisa la dirección IP.");
    EXPECT_EQ(unknown_en.error(), "The printer impresora.invalid:9100 was not found. Check its IP address.");

    // A NUL would cut the name short and reach another host ("127.0.0.1").
    auto cut = send_network(std::string("127.0.0.1\0.invalid", 18), 9100, "x", true);
    // The length 18 is 9 bytes of address, the NUL and 8 bytes of ".invalid". The checks look at
    // both ends of the message and leave open how the NUL between them is shown.
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().starts_with("The printer 127.0.0.1")) << cut.error();
    EXPECT_TRUE(cut.error().ends_with(" was not found. Check its IP address.")) << cut.error();
}

TEST(NetworkTransport, DroppedConnectionIsAMessageNotASignal) {
    // Far more than the socket buffers usually hold, so the reset arrives while bytes are still
    // being sent. Writing to such a connection raises SIGPIPE by default, which would end the
    // whole test program.
    const std::string ticket = pattern(16 * 1024 * 1024);
    for (bool english : {false, true}) {
        test::LoopbackPrinter printer({.drop_after = 1000});
        auto sent = send_network("127.0.0.1", printer.port(), ticket, english);
        ASSERT_FALSE(sent);
        const std::string at = "127.0.0.1:" + std::to_string(printer.port());
        EXPECT_EQ(sent.error(), english ? "The connection to the printer at " + at + " dropped while printing."
                                        : "Se cortó la conexión con la impresora en " + at + " mientras imprimía.");
        // At least 1000 and not exactly: one read may take up to 65,536 bytes, and the printer
        // compares its total with the limit after the read.
        EXPECT_GE(printer.received().size(), 1000u);
    }
}

TEST(NetworkTransport, ConnectionThatIsNeverAnsweredEndsAtItsLimit) {
    // A listener whose queue of pending connections is full drops further attempts unanswered, as a
    // printer that is off the network would.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // These sockets hold the places in the queue, so they stay open until the send has returned;
    // closing them earlier could let it connect. They are non-blocking because the later ones
    // would wait just as the send does.
    std::vector<int> queued;
    for (int i = 0; i < 4; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        (void)connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        queued.push_back(fd);
    }
    const auto started = std::chrono::steady_clock::now();
    auto sent = send_network("127.0.0.1", ntohs(address.sin_port), "x", true,
                             {.connect = std::chrono::milliseconds(300), .send = std::chrono::milliseconds(300)});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "The printer did not answer at 127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
                                ". Check that it is on and on the same network.");
    // Ten times the connect limit, which leaves room for a busy machine, yet far less than the
    // system's own connection attempts take to give up.
    EXPECT_LT(took, std::chrono::seconds(3));
    for (int fd : queued) close(fd);
    close(listener);
}

TEST(NetworkTransport, BytesThePrinterNeverTookAreNotAPrintedTicket) {
    // 60,000 bytes fit in this side's send buffer, so every send succeeds: only the acknowledgements tell
    // whether the printer took them. A small receive window keeps most of them queued here.
    const std::string ticket = pattern(60000);
    struct Case {
        const char* name;
        test::PrinterBehaviour printer;
    };
    const Case cases[] = {
        {"never reads", {.never_read = true, .receive_buffer = 4096}},
        {"resets without reading", {.receive_buffer = 4096, .reset_unread = std::chrono::milliseconds(200)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, as a printer takes one connection only. Its destructor wakes
        // the printer that never reads, if that one is still waiting.
        test::LoopbackPrinter printer(c.printer);
        // The two cases end differently: the reset comes after 200 ms, well before the 1500 ms
        // limit, while for the printer that never reads only the limit ends the wait.
        auto sent = send_network("127.0.0.1", printer.port(), ticket, true,
                                 {.connect = std::chrono::milliseconds(5000), .send = std::chrono::milliseconds(1500)});
        // Not an ASSERT, so the second case still runs when the first fails; the check below then
        // keeps error() from being read on a success.
        EXPECT_FALSE(sent);
        if (!sent)
            EXPECT_EQ(sent.error(),
                      "The connection to the printer at 127.0.0.1:" + std::to_string(printer.port()) +
                          " dropped while printing.");
    }
}

TEST(NetworkTransport, AResetEndsTheWaitForAcknowledgementsAtOnce) {
    test::LoopbackPrinter printer({.receive_buffer = 4096, .reset_unread = std::chrono::milliseconds(100)});
    const auto started = std::chrono::steady_clock::now();
    auto sent = send_network("127.0.0.1", printer.port(), pattern(60000), false,
                             {.connect = std::chrono::milliseconds(5000), .send = std::chrono::milliseconds(10000)});
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().starts_with("Se cortó la conexión")) << sent.error();
    // The reset comes after 100 ms and the send limit is 10 seconds, so staying under 5 seconds is
    // possible only if the reset itself ends the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(NetworkTransport, StalledPrinterEndsTheSendWithinItsLimit) {
    // A printer that never reads: the send time-out ends the job as a dropped connection.
    test::LoopbackPrinter printer({.never_read = true});
    // 64 MiB do not fit in the buffers of the two sides, so the send itself blocks here, unlike
    // the 60,000 bytes above, where the wait comes after it.
    auto sent = send_network("127.0.0.1", printer.port(), pattern(64 * 1024 * 1024), false,
                             {.connect = std::chrono::milliseconds(5000), .send = std::chrono::milliseconds(300)});
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().starts_with("Se cortó la conexión")) << sent.error();
}

}  // namespace tk::printing
