/*
 * Checks that Url splits a text into its parts, refuses malformed ones and writes a parsed URL
 * back unchanged.
 */
#include "base/url.hpp"

#include <gtest/gtest.h>

namespace tk::base {

TEST(Url, ParsesTheProgramsKindsOfUrl) {
    auto url = Url::parse("tk://localhost/a/b?x=1#f");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "tk");
    EXPECT_EQ(url->host, "localhost");
    EXPECT_EQ(url->path, "/a/b");
    EXPECT_EQ(url->query, "x=1");
    EXPECT_EQ(url->fragment, "f");

    // Scheme and host come out in lower case.
    url = Url::parse("HTTP://TK.localhost:8080/x");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "http");
    EXPECT_EQ(url->host, "tk.localhost");
    EXPECT_EQ(url->port, 8080u);

    // Without // there is no host, and everything after the colon is the path.
    url = Url::parse("mailto:ventas@example.com");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "mailto");
    EXPECT_FALSE(url->host);
    EXPECT_EQ(url->path, "ventas@example.com");
}

TEST(Url, RefusesWhatIsNoUrl) {
    // Among the refusals, 99999 exceeds the largest port, 65535, and a scheme may not begin with a
    // digit.
    for (const char* text : {"", "no-scheme", "tk://localhosttk:a b", "1tk://x", "http://host:99999/",
                             "http://host:12ab/", "tk://local\x01host/", "tk://localhost/caf\xc3\xa9"})
        EXPECT_FALSE(Url::parse(text)) << text;
}

TEST(Url, WritesItselfBack) {
    for (const char* text : {"tk://localhost/a?b#c", "http://tk.localhost:1/", "data:text/plain,hi"})
        EXPECT_EQ(Url::parse(text)->to_string(), text);
}

}  // namespace tk::base
