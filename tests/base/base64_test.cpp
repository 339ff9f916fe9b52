#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace tk::base {

TEST(Base64Url, KnownValuesBothWays) {
    // RFC 4648 section 10, without padding, in the URL-safe alphabet.
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},         {"f", "Zg"},         {"fo", "Zm8"},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "-_-_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64url_encode(c.bytes), c.text);
        EXPECT_EQ(base64url_decode(c.text), c.bytes) << c.text;
    }
}

TEST(Base64Url, RefusesWhatIsNotStrictBase64Url) {
    for (const char* text : {"Zg==", "Zm9v+", "Zm9v/", "Zm9vY", "Zh", "Zm9=", "Zm 9v", "Zm9v\n"})
        EXPECT_EQ(base64url_decode(text), std::nullopt) << text;
}

}  // namespace tk::base

namespace tk::base {

TEST(Base64, KnownValuesBothWays) {
    // RFC 4648 section 10, with padding, in the standard alphabet.
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},             {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.bytes), c.text);
        EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
    }
}

TEST(Base64, RefusesWhatIsNotStrictBase64) {
    for (const char* text : {"Zg", "Zg=", "Zg===", "Zm8==", "Zm9v-_-_", "Zh==", "Z===", "Zm=v", "Zm9v\n", "=Zm9"})
        EXPECT_EQ(base64_decode(text), std::nullopt) << text;
}

}  // namespace tk::base
