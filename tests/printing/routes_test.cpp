/*
 * Drives the printer settings routes through the router and compares three views of each result:
 * the reply, the settings in memory and the file on disk. A good PUT must change all of them
 * together, and a refused or failed one must leave memory and file as they were. The fixture puts
 * fake CUPS tools and an empty serial port source into the shared PrinterState, so the lists don't
 * depend on the machine. The tests outside the fixture start from a bare app, to control what
 * exists before set-up or to skip it.
 */
#include "printing/routes.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/setup.hpp"
#include "printing/discovery.hpp"
#include "printing/fake_tools.hpp"
#include "server/router.hpp"
#include "support/test_app.hpp"

namespace tk::printing {

namespace {

using nlohmann::json;

// Returns an empty list and not nullopt: the search worked and found no ports.
class NoPorts : public SerialPortSource {
public:
    std::optional<std::vector<SerialPort>> enumerate() const override { return std::vector<SerialPort>{}; }
};

// Gives each test its own app and fake tools. The replacements go in after build(), which creates
// the state, and before the first request, which would otherwise ask the real system.
class PrinterRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_ = tk::test::TestApp::build();
        state_ = test_->app().state<PrinterState>();
        tools_.add_printing("lpstat", "");
        tools_.add_printing("lpoptions", "");
        state_->cups_dir = tools_.dir();
        state_->serial_ports = std::make_shared<NoPorts>();
    }

    // Without the header the replies come in Spanish, so english = true is what tells translated
    // messages from fixed ones.
    base::Response send(std::string method, std::string path, std::string body = {}, bool english = false) {
        base::Headers headers;
        if (english) headers.add("x-tk-language", "en");
        return test_->request({std::move(method), "tk://localhost/api/desktop/" + path, std::move(headers),
                               std::move(body)});
    }

    std::unique_ptr<tk::test::TestApp> test_;
    std::shared_ptr<PrinterState> state_;
    printing::test::FakeTools tools_;
};

// Names no port and leaves out labels on purpose: parsing must fill in 9100, as in the settings
// below, and treat the absent printer like the null one.
const std::string network_body = R"({"ticket":{"target":{"kind":"network","host":"127.0.0.1"}},"page":null})";
const Settings network_settings{.ticket = Ticket{.target = NetworkTarget{"127.0.0.1", 9100}}};

}  // namespace

TEST_F(PrinterRoutesTest, ASaveWritesTheFileAndAnswersTheStatus) {
    auto reply = send("PUT", "printers", network_body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers.get("Content-Type"), "application/json");
    // The fields the body did not give show their defaults here, such as 576 dots and one copy.
    EXPECT_EQ(reply.body, R"({"labels":null,"os":"macos","page":null,"ticket":{"auto_after_sale":true,"copies":1,)"
                          R"("dots":576,"label":"127.0.0.1","mode":"escpos"}})");
    // Compared as text, so a change in the layout of the file fails as well as a change in its
    // values.
    EXPECT_EQ(tk::test::read_file(state_->settings_path), settings_file_text(network_settings));
    EXPECT_EQ(state_->snapshot(), network_settings);

    auto list = json::parse(send("GET", "printers").body);
    EXPECT_EQ(list["settings"], settings_value(network_settings));
    // A save answers with the same bytes as the status route, so a client needs no second request.
    EXPECT_EQ(send("GET", "printers/status").body, reply.body);

    // An empty object clears every printer; the file then holds three nulls.
    EXPECT_EQ(send("PUT", "printers", "{}").status, 200);
    EXPECT_EQ(tk::test::read_file(state_->settings_path), "{\n  \"ticket\": null,\n  \"page\": null,\n  \"labels\": null\n}");
    EXPECT_EQ(state_->snapshot(), Settings{});
}

TEST_F(PrinterRoutesTest, RefusedSavesChangeNothing) {
    // Saves a valid printer first: with empty settings, a refused save that wrongly cleared them
    // would go unnoticed.
    ASSERT_EQ(send("PUT", "printers", network_body).status, 200);
    auto file = tk::test::read_file(state_->settings_path);
    struct Case {
        const char* what;
        std::string body;
        bool english;
        int status;
        std::string answer;
    };
    // Bodies that cannot be read give 400 in the request's language; readable settings that break
    // a rule give 422, in Spanish either way. The NUL case is 2 + 1 + 7 = 10 bytes, and its length
    // must be given or the string would end as a valid {}.
    for (const auto& c : {
             Case{"not JSON", "{", false, 400, R"({"error":"Solicitud inválida."})"},
             Case{"not JSON, in English", "nope", true, 400, R"({"error":"Invalid request."})"},
             Case{"the wrong shape, in English", R"({"ticket":"yes"})", true, 400, R"({"error":"Invalid request."})"},
             // Read only up to the NUL, this would save empty settings.
             Case{"a NUL and garbage after the settings", std::string("{}\0garbage", 10), false, 400,
                  R"({"error":"Solicitud inválida."})"},
             Case{"a broken rule", R"({"ticket":{"target":["system","Caja"],"dots":500,"copies":3}})", false, 422,
                  R"({"error":"El ancho del papel no es válido."})"},
             Case{"a broken rule stays Spanish in English", R"({"labels":{"name":" "}})", true, 422,
                  R"({"error":"Elige la impresora."})"},
         }) {
        auto reply = send("PUT", "printers", c.body, c.english);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(reply.body, c.answer) << c.what;
        // Memory and file are checked after every case, since a refusal could spoil one and leave
        // the other intact.
        EXPECT_EQ(state_->snapshot(), network_settings) << c.what;
        EXPECT_EQ(tk::test::read_file(state_->settings_path), file) << c.what;
    }
}

TEST_F(PrinterRoutesTest, ASaveThatCannotWriteAnswers500AndKeepsTheSettings) {
    ASSERT_EQ(send("PUT", "printers", network_body).status, 200);
    // A folder in the file's place cannot be renamed over, not even by root.
    std::filesystem::remove(state_->settings_path);
    // Creating a child also makes settings_path itself a folder, and one that is not empty.
    std::filesystem::create_directories(state_->settings_path / "in-the-way");
    for (bool english : {false, true}) {
        auto reply = send("PUT", "printers", "{}", english);
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(reply.body, R"({"error":"No se pudo guardar la impresora."})");
        // The new settings may count only once they are on disk. Otherwise this run would show no
        // printer while the next start found something else.
        EXPECT_EQ(state_->snapshot(), network_settings);
    }
    EXPECT_EQ(json::parse(send("GET", "printers").body)["settings"], settings_value(network_settings));
}

// Loading is lenient so that an odd file does not lose the user's printer, while a save applies
// the rules.
TEST(PrinterRoutes, AHandEditedFileIsReportedButNotSavedBack) {
    // Loaded at start without validation: 100 dots shows in the list and the status, and saving the same
    // settings back unchanged is refused.
    auto test = tk::test::TestApp::bare();
    auto& app = test->app();
    auto file = *app.paths().data_dir() / "printers.json";
    const std::string edited = R"({"ticket":{"target":{"kind":"system","name":"Caja"},"dots":100}})";
    std::filesystem::create_directories(file.parent_path());
    // Must be written before setup_app, which reads it. The temporary stream closes at the end of
    // this statement, so the text is on disk by then.
    std::ofstream(file) << edited;
    ASSERT_TRUE(app::setup_app(app));
    printing::test::FakeTools tools;
    tools.add_printing("lpstat", "");
    // Possible only after set-up, because the bare app has no printer state until then.
    app.state<PrinterState>()->cups_dir = tools.dir();
    // Uses the server that set-up registered in the app, and sends no language header, hence the
    // Spanish message below.
    auto route = [&](std::string method, std::string path, std::string body = {}) {
        return server::route_request(app, *app.state<server::Server>(),
                                     {std::move(method), "tk://localhost/api/desktop/" + path, {}, std::move(body)});
    };

    auto status = json::parse(route("GET", "printers/status").body);
    EXPECT_EQ(status["ticket"]["dots"], 100);
    auto listed = json::parse(route("GET", "printers").body)["settings"];
    EXPECT_EQ(listed["ticket"]["dots"], 100);
    // Sends back exactly what the list gave, as a settings page would when nothing was edited.
    auto again = route("PUT", "printers", listed.dump());
    EXPECT_EQ(again.status, 422);
    EXPECT_EQ(again.body, R"({"error":"El ancho del papel no es válido."})");
    // Byte for byte the same: neither the load nor the refused save rewrote the file in its own
    // layout.
    EXPECT_EQ(tk::test::read_file(file), edited);
}

// The body {} would be a valid save under PUT, so the 404 comes from the method alone. The status
// path takes no PUT, and the not-found message does follow the language.
TEST_F(PrinterRoutesTest, OtherMethodsAre404) {
    for (const char* method : {"POST", "DELETE", "PATCH", "HEAD"}) {
        auto reply = send(method, "printers", "{}");
        EXPECT_EQ(reply.status, 404) << method;
        EXPECT_EQ(reply.body, R"({"error":"No encontrado."})") << method;
    }
    EXPECT_EQ(send("PUT", "printers/status", "{}").status, 404);
    EXPECT_EQ(send("DELETE", "printers", "", true).body, R"({"error":"Not found."})");
}

// PUT with {} succeeds in a full app, so these 404s come from the missing state and not from the
// request.
TEST(PrinterRoutes, WithoutPrinterStateEveryPrinterRouteIs404) {
    auto test = tk::test::TestApp::bare();  // no set-up step: no printer state
    server::Server server;
    for (const auto& [method, path] : {std::pair{"GET", "printers"}, {"PUT", "printers"}, {"GET", "printers/status"}}) {
        auto reply = server::route_request(test->app(), server,
                                           {method, std::string("tk://localhost/api/desktop/") + path, {}, "{}"});
        EXPECT_EQ(reply.status, 404) << method << " " << path;
        EXPECT_EQ(reply.body, R"({"error":"No encontrado."})");
    }
}

}  // namespace tk::printing
