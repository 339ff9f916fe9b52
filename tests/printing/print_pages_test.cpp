/*
 * Follows posted HTML until it is printed. A post stores the HTML under a new identifier and opens
 * a window labelled "print-" plus that identifier; the window's address serves the stored page a
 * single time, and the end of loading calls print. The windows are headless and record their
 * calls, so the tests load them by hand and read the record. The identifier ties window, address
 * and stored page together, and the tests take it from the window's label.
 */
#include "printing/print_pages.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/test_app.hpp"

namespace tk::printing {

namespace {

// The start of a served page, compared byte for byte. The posted HTML follows it, and then the
// closing body and html tags.
constexpr std::string_view kShellStart =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tandeko</title><style>@page{margin:4mm}body{margin:"
    "12px;font-family:ui-monospace,Menlo,monospace;font-size:12px;color:#000}</style></head><body>";

base::Request post_html(const std::string& body, const char* language = "es") {
    return {"POST", "tk://localhost/api/desktop/print-html", {{"x-tk-language", language}}, body};
}

base::Request get(const std::string& path, const char* method = "GET", const char* language = "es") {
    return {method, "tk://localhost" + path, {{"x-tk-language", language}}, {}};
}

std::string json_html(const std::string& html) { return nlohmann::json{{"html", html}}.dump(); }

// Picks the print windows out of all windows created. Tests take the last one as the newest, so
// the order of created() must be kept.
std::vector<std::shared_ptr<platform::headless::HeadlessWindow>> print_windows(test::TestApp& test) {
    std::vector<std::shared_ptr<platform::headless::HeadlessWindow>> out;
    for (auto& window : test.backend().created())
        if (window->label().starts_with("print-")) out.push_back(window);
    return out;
}

// Cuts off "print-", which is six characters long.
std::string id_of(const platform::headless::HeadlessWindow& window) { return window.label().substr(6); }

}  // namespace

TEST(PrintPages, PostedHtmlOpensAPrintWindowThatPrintsOnceLoaded) {
    auto test = test::TestApp::build();
    // The store of pages does not exist until the first print request makes it.
    EXPECT_FALSE(test->app().try_state<windows::Prints>());
    auto reply = test->request(post_html(R"({"html":"<p>Ticket</p>","other":1})"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"ok":true})");
    EXPECT_TRUE(test->app().try_state<windows::Prints>());

    auto windows = print_windows(*test);
    ASSERT_EQ(windows.size(), 1u);
    auto& window = *windows[0];
    const std::string id = id_of(window);
    // The pattern is a version 4 UUID without hyphens: 12 digits, the version digit 4, 3 digits, a
    // variant digit from 8 to b, and 15 more, 32 in all.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << id;
    const auto& options = window.options();
    EXPECT_EQ(options.url, "tk://localhost/_print/" + id);
    EXPECT_EQ(options.title, "Tandeko");
    EXPECT_EQ(options.inner_size, (platform::Size{420, 640}));
    EXPECT_TRUE(options.title_hidden);
    EXPECT_EQ(options.background, (platform::Color{255, 255, 255, 255}));
    // Opening the window must not print yet, as its page has not been loaded.
    EXPECT_TRUE(window.calls().empty());

    // Its page: the shell around the HTML, once.
    auto page = test->request(get("/_print/" + id));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.headers, (base::Headers{
                                {"Content-Type", "text/html; charset=utf-8"},
                                {"Cache-Control", "no-store"},
                                {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; img-src 'self' data:"},
                            }));
    EXPECT_EQ(page.body, std::string(kShellStart) + "<p>Ticket</p></body></html>");
    EXPECT_EQ(test->request(get("/_print/" + id)).status, 404);

    // Stands in for the web view finishing its load, the event that starts printing.
    window.load(options.url);
    EXPECT_EQ(window.calls(), std::vector<std::string>{"print"});
}

TEST(PrintPages, EachPageIsServedOnceWhateverTheMethodAndUnchanged) {
    auto test = test::TestApp::build();
    // The HTML is neither escaped nor filtered on its way out, so the script tag comes back as
    // posted. It is the page's Content-Security-Policy, with default-src 'none', that gives
    // scripts no permitted source.
    const std::string html = "<script>alert(1)</script>&lt;\"é\"";
    for (const char* method : {"POST", "DELETE", "GET"}) {
        ASSERT_EQ(test->request(post_html(json_html(html))).status, 200);
        // Every post opens a further window, so the newest one belongs to this round.
        const std::string id = id_of(*print_windows(*test).back());
        auto page = test->request(get("/_print/" + id, method));
        EXPECT_EQ(page.status, 200) << method;
        EXPECT_EQ(page.body, std::string(kShellStart) + html + "</body></html>");
        auto again = test->request(get("/_print/" + id, method, "en"));
        EXPECT_EQ(again.status, 404);
        EXPECT_EQ(again.body, R"({"error":"Not found."})");
    }
    EXPECT_EQ(print_windows(*test).size(), 3u);
}

TEST(PrintPages, UnknownEmptyOrNearlyMatchingIdentifiersAreNotFound) {
    auto test = test::TestApp::build();
    // Before any print request there is no map at all.
    auto before = test->request(get("/_print/abc"));
    EXPECT_EQ(before.status, 404);
    EXPECT_EQ(before.body, R"({"error":"No encontrado."})");

    ASSERT_EQ(test->request(post_html(json_html("<b>x</b>"))).status, 200);
    const std::string id = id_of(*print_windows(*test).back());
    // None of these near misses may use up the stored page, or the request after the loop would
    // fail. The row of 'a' has the right length but cannot be a real identifier, whose 13th digit
    // is 4.
    for (const std::string& path : std::vector<std::string>{"/_print/", "/_print/" + id + "/", "/_print/" + id.substr(1),
                                    "/_print/" + std::string(id.size(), 'a'), "/_print//" + id})
        EXPECT_EQ(test->request(get(path)).status, 404) << path;
    // A query is not part of the path: the page is still there.
    EXPECT_EQ(test->request(get("/_print/" + id + "?x=1")).status, 200);
}

TEST(PrintPages, RefusedBodies) {
    auto test = test::TestApp::build();
    const std::string two_byte(262145, 'x');
    std::string accented;
    for (int i = 0; i < 262145; ++i) accented += "\xc3\xa9";  // 262145 characters, 524290 bytes
    // Refused are bodies that are not a JSON object, an "html" that is missing, empty or not a
    // string, and HTML over the size limit. A byte order mark before the JSON or a character after
    // it is refused as well.
    for (const std::string& body : std::vector<std::string>{
             "", "not json", "[\"<p>\"]", R"({"html":5})", R"({"html":null})", R"({"html":""})", R"({"text":"<p>"})",
             "\"<p>\"", json_html(std::string(max_print_html_bytes + 1, 'x')), json_html(accented),
             "\xEF\xBB\xBF" + json_html("<p>"), json_html("<p>") + "x"}) {
        auto reply = test->request(post_html(body, "en"));
        EXPECT_EQ(reply.status, 400) << body.substr(0, 40);
        EXPECT_EQ(reply.body, R"({"error":"Invalid request."})");
    }
    EXPECT_TRUE(print_windows(*test).empty());
    // The limit is inclusive and applies to the HTML alone: the JSON around it makes this body
    // longer than max_print_html_bytes.
    EXPECT_EQ(test->request(post_html(json_html(std::string(max_print_html_bytes, 'x')))).status, 200);
    // With the wrong method the route answers 404, not 405.
    EXPECT_EQ(test->request(get("/api/desktop/print-html")).status, 404);
}

TEST(PrintPages, AWindowThatCannotBeBuiltIsRefusedAndItsPageStaysStored) {
    auto test = test::TestApp::build();
    // Makes the window fail while the request itself is valid. The page must therefore be stored
    // before the window is built, and the failure does not take it out again.
    test->backend().fail_window_creation(true);
    auto reply = test->request(post_html(json_html("<p>kept</p>")));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"({"error":"Solicitud inválida."})");
    auto prints = test->app().try_state<windows::Prints>();
    ASSERT_TRUE(prints);
    // The map of pages is shared state guarded by this mutex, so it is held while the map is read.
    std::lock_guard guard(prints->mutex);
    ASSERT_EQ(prints->pages.size(), 1u);
    EXPECT_EQ(prints->pages.begin()->second, "<p>kept</p>");
}

TEST(PrintPages, OnlyAFinishedLoadPrints) {
    auto test = test::TestApp::bare();
    platform::WindowOptions options;
    options.label = "print-x";
    auto window = test->app().build_window(options);
    ASSERT_TRUE(window);
    // Both events carry the same address and differ only in their stage, so the stage alone
    // decides. Printing at the start could catch a page that is not there yet.
    print_when_loaded(**window, {platform::PageLoadEvent::Stage::started, "tk://localhost/_print/x"});
    EXPECT_TRUE(test->window("print-x")->calls().empty());
    print_when_loaded(**window, {platform::PageLoadEvent::Stage::finished, "tk://localhost/_print/x"});
    EXPECT_EQ(test->window("print-x")->calls(), std::vector<std::string>{"print"});
}

}  // namespace tk::printing
