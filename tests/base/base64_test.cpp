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
    // RFC 4648 section 10, padded, in the standard alphabet.
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.bytes), c.text);
        EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
    }
}

TEST(Base64, RefusesWhatIsNotCanonical) {
    for (const char* text : {
             "Zg",        // padding missing
             "Zm8",       // padding missing
             "Zg=",       // padding short
             "Zm8==",     // padding too long
             "Zm9v====",  // padding where none is needed
             "Z===",      // three "="
             "Zg===",     // three "=" after data
             "Zm=v",      // "=" between symbols
             "=Zm9",      // "=" first
             "Zg=A",      // "=" inside
             "Zh==",      // unused bits set
             "Zm9=",      // unused bits set
             "Zm9v\n",    // line break
             "Zm 9v",     // white space
             "Zm9v-_==",  // the URL-safe alphabet
             "Zm9v\r\nYg==",
         })
        EXPECT_EQ(base64_decode(text), std::nullopt) << text;
}

}  // namespace tk::base
