/*
 * Posts a one-byte raster ticket to the print route and checks both ends: the HTTP status and JSON
 * body that come back, and the bytes that reach a loopback socket, a pseudo-terminal or a fake lp.
 * Fixture tests first save a printer into the shared PrinterState, because the route takes its
 * target from there and not from the request. The refusals have an order: no chosen printer gives
 * 409 before the body is looked at, a bad body gives 400 before anything is sent, and a failed
 * send gives 502.
 */
#include "printing/raster_route.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <future>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "printing/fake_lp.hpp"
#include "printing/loopback_printer.hpp"
#include "printing/state.hpp"
#include "server/router.hpp"
#include "support/test_app.hpp"

namespace tk::printing {

namespace {

// Expected in Spanish even for a request marked English, while the 400 and 502 messages below
// follow the header.
constexpr std::string_view kTicketMessage = "No hay impresora de tickets elegida en esta computadora.";

base::Request post(const std::string& body, const char* language = "es") {
    return {"POST", "tk://localhost/api/desktop/print/raster", {{"x-tk-language", language}}, body};
}

// Width 8, height 1, one byte: the smallest ticket and its stream with and without the cut.
const std::string kBody = R"({"width":8,"height":1,"data":")" + base::base64_encode("\xa5") + "\"}";
// The length is spelled out because the literal holds zero bytes: built from the pointer alone,
// the string would stop after five bytes instead of 14.
const std::string kStream("\x1b\x40\x1d\x76\x30\x00\x01\x00\x01\x00\xa5\x1b\x64\x04", 14);
// The last byte is zero, so the length matters here too. A ticket with its cut is 14 + 4 = 18
// bytes.
const std::string kCut("\x1d\x56\x42\x00", 4);

class RasterRoute : public ::testing::Test {
protected:
    // Pointing cups_dir at the fake's folder makes the route run the fake lp, so no job reaches a
    // real queue. It works after build() because the app and the fixture share one state object.
    void SetUp() override {
        test_ = test::TestApp::build();
        state_ = test_->app().state<PrinterState>();
        state_->cups_dir = lp_.bin();
    }
    // A failed assertion here returns from this helper only; the test goes on and then fails on
    // its reply.
    void choose(Ticket ticket) { ASSERT_TRUE(state_->save(Settings{.ticket = std::move(ticket)})); }
    base::Response request(base::Request request) { return test_->request(std::move(request)); }

    std::unique_ptr<test::TestApp> test_;
    std::shared_ptr<PrinterState> state_;
    test::FakeLp lp_;
};

}  // namespace

// The first two bodies would earn a 400 if a printer were chosen, so a 409 for all three shows
// that the printer is checked before the body.
TEST_F(RasterRoute, NoTicketPrinterIsAConflictInSpanishWhateverTheBody) {
    for (const std::string& body : {std::string(), std::string("not json"), kBody}) {
        auto reply = request(post(body, "en"));
        EXPECT_EQ(reply.status, 409);
        EXPECT_EQ(reply.body, R"({"error":")" + std::string(kTicketMessage) + "\"}");
    }
    EXPECT_EQ(lp_.calls(), 0);
}

TEST_F(RasterRoute, NetworkPrinterReceivesTheStreamAndIsNamedByItsAddress) {
    for (bool cut : {true, false}) {
        // A new printer for each pass keeps the bytes of the first ticket out of the second
        // comparison.
        test::LoopbackPrinter printer;
        choose({.target = NetworkTarget{"127.0.0.1", printer.port()}, .cut = cut});
        auto reply = request(post(kBody));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, R"({"ok":true,"printer":"127.0.0.1:)" + std::to_string(printer.port()) + "\"}");
        EXPECT_EQ(printer.received(), cut ? kStream + kCut : kStream);
    }
}

// A pseudo-terminal plays the serial port: the route opens the slave by its path and the test
// reads from the master what was written. No cut setting is given, and the expected kCut shows
// that cutting is the default.
TEST_F(RasterRoute, SerialPrinterReceivesTheStream) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // Copied at once, since ptsname may return a static buffer that a later call overwrites.
    const std::string path = ptsname(master);
    // Reads on another thread while the request runs, so that the route is not left waiting for
    // someone to drain the terminal.
    auto received = std::async(std::launch::async, [master] {
        std::string got;
        char chunk[256];
        pollfd p{master, POLLIN, 0};
        // 18 is the full ticket, 14 bytes plus the 4 of the cut. Each wait ends after five
        // seconds, so a short stream fails the comparison instead of hanging the test.
        while (got.size() < 18 && poll(&p, 1, 5000) > 0) {
            ssize_t n = read(master, chunk, sizeof chunk);
            if (n <= 0) break;
            got.append(chunk, static_cast<std::size_t>(n));
        }
        return got;
    });
    choose({.target = SerialTarget{path, 9600}});
    auto reply = request(post(kBody));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"ok":true,"printer":")" + path + "\"}");
    EXPECT_EQ(received.get(), kStream + kCut);
    // Closed only after get(), because the reader uses this descriptor until it returns.
    close(master);
}

// The names hold spaces, quotes and a leading dash: each must arrive as one argument after -d,
// neither split nor taken for an option. Driver mode must not change the job either, since the
// bytes are already printer commands.
TEST_F(RasterRoute, QueueGetsTheStreamAsARawJobWhateverItsMode) {
    const std::vector<std::string> queues{"Caja 1", "Caja \"principal\" 'B'", "-o raw"};
    // Counts from 1 and runs on across both loops, so the last of the 3 x 2 jobs is call 6.
    int call = 0;
    for (const auto& queue : queues)
        for (PrinterMode mode : {PrinterMode::Escpos, PrinterMode::Driver}) {
            choose({.target = SystemTarget{queue}, .mode = mode});
            auto reply = request(post(kBody));
            ++call;
            EXPECT_EQ(reply.status, 200) << reply.body;
            // Built with the JSON library because the second name has double quotes, which must
            // come back escaped.
            EXPECT_EQ(reply.body, nlohmann::json({{"ok", true}, {"printer", queue}}).dump());
            EXPECT_EQ(lp_.args(call), (std::vector<std::string>{"-d", queue, "-t", "Tandeko", "-o", "raw"}));
            EXPECT_EQ(lp_.input(call), kStream + kCut);
        }
}

TEST_F(RasterRoute, RejectedOrMissingToolIs502WithTheJobsMessage) {
    choose({.target = SystemTarget{"Caja"}});
    // The reply quotes this text without its final newline.
    lp_.answer(1, "lp: The printer or class does not exist.\n");
    auto rejected = request(post(kBody, "en"));
    EXPECT_EQ(rejected.status, 502);
    EXPECT_EQ(rejected.body, R"({"error":"The printer Caja did not take the job: lp: The printer or class does not exist."})");

    // Success is the exit status alone, whatever the tool writes.
    lp_.answer(0, "lp: a warning\n");
    EXPECT_EQ(request(post(kBody)).status, 200);

    // Found neither in the CUPS folder nor on the search path.
    test::TempDir empty;
    state_->cups_dir = empty.path();
    // The search path has to be emptied as well, or an lp installed on this machine could be
    // found. The old value is copied before setenv, which may invalidate the pointer from getenv.
    std::string path = std::getenv("PATH");
    setenv("PATH", empty.path().c_str(), 1);
    auto missing = request(post(kBody));
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(missing.status, 502);
    EXPECT_EQ(missing.body, R"x({"error":"No se encontró el sistema de impresión (CUPS) en esta computadora."})x");
}

TEST_F(RasterRoute, AQueueNameWithANulIsAQueueThatDoesNotExist) {
    // Cut short at the NUL, the name would reach lp as another queue ("Caja").
    const std::string queue("Caja\0 2", 7);
    // The route gives the answer lp gives for an unknown queue, yet zero calls show that lp was
    // not run.
    choose({.target = SystemTarget{queue}});
    auto reply = request(post(kBody, "en"));
    EXPECT_EQ(reply.status, 502);
    EXPECT_EQ(reply.body, nlohmann::json({{"error", "The printer " + queue +
                                                        " did not take the job: lp: The printer or class does not exist."}})
                              .dump());
    EXPECT_EQ(lp_.calls(), 0);
}

TEST_F(RasterRoute, AToolThatHangsIsStoppedAtItsLimit) {
    choose({.target = SystemTarget{"Caja"}});
    // Shortened so that the test waits a fraction of a second for the hung tool.
    state_->cups_limits.print = std::chrono::milliseconds(300);
    lp_.hang();
    auto reply = request(post(kBody, "en"));
    EXPECT_EQ(reply.status, 502);
    EXPECT_EQ(reply.body,
              R"x({"error":"The printing system (CUPS) did not answer in time. Check whether the job printed."})x");
    EXPECT_EQ(lp_.input(), kStream + kCut);  // it had the whole stream
}

// Nothing listens on this port, so the connection fails at once and the message names the address
// that was tried.
TEST_F(RasterRoute, RefusedPrinterIs502InTheRequestsLanguage) {
    auto port = test::LoopbackPrinter::refused_port();
    choose({.target = NetworkTarget{"127.0.0.1", port}});
    auto reply = request(post(kBody, "en"));
    EXPECT_EQ(reply.status, 502);
    EXPECT_EQ(reply.body, R"({"error":"The printer did not answer at 127.0.0.1:)" + std::to_string(port) +
                              R"(. Check that it is on and on the same network."})");
}

// The huge sizes must not wrap round into something that fits the data: 2048 dots are 256 bytes a
// row, and 256 x 4294967295 rows is 1099511627520 bytes, far past 32 bits, against the 3 bytes
// that AAAA decodes to. The last body fails because pQ lacks the padding of pQ==.
TEST_F(RasterRoute, BadBodiesAndSizesThatWouldOverflowAre400BeforeAnySend) {
    choose({.target = SystemTarget{"Caja"}});
    for (const std::string& body : std::vector<std::string>{
             "", "not json", R"({"width":8,"height":1})",
             R"({"width":"576","height":1,"data":""})",
             R"({"width":4294967288,"height":4294967295,"data":"AAAA"})",
             R"({"width":2048,"height":4294967295,"data":"AAAA"})",
             R"({"width":2056,"height":1,"data":""})",
             R"({"width":8,"height":1,"data":"pQ"})",
         }) {
        auto reply = request(post(body, "en"));
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_EQ(reply.body, R"({"error":"Invalid request."})");
    }
    EXPECT_EQ(lp_.calls(), 0);
    EXPECT_EQ(request({"GET", "tk://localhost/api/desktop/print/raster", {}, {}}).status, 404);
}

// The bare app has no PrinterState, so even a valid body gets 404 and not the 409 of a missing
// choice.
TEST(RasterRouteWithoutState, AnswersLikeAnUnknownRoute) {
    auto test = test::TestApp::bare();
    server::Server server;
    auto reply = server::route_request(test->app(), server, post(kBody));
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, R"({"error":"No encontrado."})");
    auto page = server::route_request(test->app(), server,
                                      {"POST", "tk://localhost/api/desktop/print/page", {}, R"({"to":"page"})"});
    EXPECT_EQ(page.status, 404);
}

}  // namespace tk::printing
