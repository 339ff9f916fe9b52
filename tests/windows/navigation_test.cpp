/*
 * Checks how URLs are sorted when a page navigates or asks for a new window. One table drives both
 * the pure classifier and the navigation handler, so the two cannot drift apart unnoticed. The
 * tests that need an app build their own bare one, whose opener records what it is asked to open.
 * New windows are tested in two steps: first the action chosen for a URL, then what really reaches
 * the opener.
 */
#include "windows/navigation.hpp"

#include <gtest/gtest.h>

#include "support/test_app.hpp"

namespace tk::windows {

namespace {

// The flags give three outcomes: stay, go to the opener, or, with both false, be dropped. No row
// sets both, since a URL kept in the webview must not open outside as well.
struct UrlCase {
    const char* url;
    bool app_url;  // stays in the webview
    bool opened;   // an outside URL the system opener gets
};

// One table for is_app_url and on_navigation: what stays, what goes to the opener, what is dropped.
constexpr UrlCase kUrls[] = {
    {"tk://localhost/", true, false},
    {"tk://localhost/sales/new?register=3#top", true, false},
    {"tk://another-host/x", true, false},
    {"TK://LOCALHOST/", true, false},
    {"tk:a b", true, false},
    {"http://tk.localhost/", true, false},
    {"http://tk.localhost:1420/items", true, false},
    {"http://TK.localhost:8080", true, false},
    {"http://user@tk.localhost/", true, false},
    {"http://localhost/", false, true},
    {"http://localhost:1420/", false, true},
    {"http://tk.localhost.example.com/", false, true},
    {"http://example.com/?host=tk.localhost", false, true},
    {"https://tk.localhost/", false, true},
    {"https://www.example.com/help", false, true},
    {"blob:tk://localhost/6f1c2a8e-0d1b-4b53-9f77-3c2b5b2f1e10", true, false},
    {"data:text/html,<p>hi</p>", true, false},
    {"about:blank", true, false},
    {"file:///etc/passwd", false, false},
    {"mailto:soporte@example.com", false, true},
    {"tel:+34911222333", false, true},
    {"javascript:alert(1)", false, false},
    {"ftp://example.com/file", false, false},
    {"", false, false},
    {"no scheme at all", false, false},
};

}  // namespace

TEST(IsAppUrl, ByScheme) {
    for (const auto& c : kUrls) EXPECT_EQ(is_app_url(c.url), c.app_url) << c.url;
}

// The handler's return value must equal app_url, so false covers both opened and dropped URLs;
// only the opener's record tells those two apart.
TEST(OnNavigation, OwnUrlsStayOutsideOnesGoToTheOpenerOnlyForItsSchemes) {
    auto test = test::TestApp::bare();
    std::vector<std::string> expected;
    for (const auto& c : kUrls) {
        EXPECT_EQ(on_navigation(test->app(), c.url), c.app_url) << c.url;
        if (c.opened) expected.push_back(std::string("url:") + c.url);
    }
    EXPECT_EQ(test->opener().opened(), expected);
}

TEST(OpenExternalUrl, AFailingOpenerIsIgnored) {
    auto test = test::TestApp::bare();
    test->opener().set_refusing(true);
    // There is nothing to compare here; the call passes if no exception escapes it.
    open_external_url(test->app(), "https://www.example.com/");
    // A refused open must not turn into permission to load the outside page in the webview.
    EXPECT_FALSE(on_navigation(test->app(), "https://www.example.com/"));
}

TEST(NewWindowAction, ByUrl) {
    using Kind = NewWindowAction::Kind;
    const struct {
        const char* url;
        NewWindowAction action;
    } cases[] = {
        {"tk://localhost/a/b?x=1#f", {Kind::page_window, "/a/b?x=1"}},
        {"tk://localhost/report#only-fragment", {Kind::page_window, "/report"}},
        {"tk://localhost/?", {Kind::page_window, "/?"}},
        {"http://tk.localhost:1420/items/7?tab=stock", {Kind::page_window, "/items/7?tab=stock"}},
        {"tk://localhost/api/backend/v1/invoices/9/pdf", {Kind::download, "tk://localhost/api/backend/v1/invoices/9/pdf"}},
        {"http://tk.localhost/api/backend/x", {Kind::download, "http://tk.localhost/api/backend/x"}},
        {"tk://localhost/api/backendx", {Kind::page_window, "/api/backendx"}},
        {"tk:a b", {Kind::page_window, "a b"}},
        {"mailto:a@example.com", {Kind::external, "mailto:a@example.com"}},
        {"data:text/plain,hi", {Kind::external, "data:text/plain,hi"}},
        {"about:blank", {Kind::external, "about:blank"}},
        {"https://tk.localhost/x", {Kind::external, "https://tk.localhost/x"}},
        {"http://localhost/x", {Kind::external, "http://localhost/x"}},
    };
    for (const auto& c : cases) {
        auto action = new_window_action(c.url);
        EXPECT_EQ(action.kind, c.action.kind) << c.url;
        EXPECT_EQ(action.target, c.action.target) << c.url;
    }
}

// No new-window request ever opens a window by itself; only the ones with an outside web, mail or phone
// scheme reach the opener.
TEST(OnNewWindow, OnlyHttpHttpsMailtoAndTelReachTheOpener) {
    auto test = test::TestApp::bare();
    // The external kind alone does not open anything: "data:text/plain,hi" and "about:blank" get
    // that kind in the test above, yet must not reach the opener here.
    for (const char* url : {"mailto:a@example.com", "tel:+34911222333", "https://www.example.com/", "http://localhost/",
                            "file:///etc/passwd", "javascript:alert(1)", "data:text/plain,hi", "about:blank",
                            "blob:tk://localhost/1", "ftp://example.com/"})
        on_new_window(test->app(), url);
    EXPECT_EQ(test->opener().opened(),
              (std::vector<std::string>{"url:mailto:a@example.com", "url:tel:+34911222333",
                                        "url:https://www.example.com/", "url:http://localhost/"}));
    EXPECT_TRUE(test->app().window_labels().empty());
}

}  // namespace tk::windows
