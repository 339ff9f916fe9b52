/*
 * Checks the text helpers on raw bytes: classification, percent and form coding, UTF-8 repair,
 * trimming, splitting and integer parsing. The strict functions report bad input as false or
 * nullopt, while the lossy ones always return text, with U+FFFD in place of ill-formed bytes.
 * Several cases sit right at the edge of what is accepted.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace tk::base {

TEST(VisibleAscii, AcceptsPrintableAndTabOnly) {
    EXPECT_TRUE(is_visible_ascii("tk://localhost"));
    // The tilde, 0x7e, is the last character accepted; 0x7f is refused below.
    EXPECT_TRUE(is_visible_ascii("a\tb ~"));
    EXPECT_TRUE(is_visible_ascii(""));
    EXPECT_FALSE(is_visible_ascii("a\nb"));
    EXPECT_FALSE(is_visible_ascii("\x7f"));
    EXPECT_FALSE(is_visible_ascii("caf\xc3\xa9"));
}

TEST(PercentDecode, DecodesAndRejectsBrokenEscapes) {
    struct Case {
        const char* in;
        std::optional<std::string> out;
    } cases[] = {
        {"abc", "abc"},       {"a%2Fb", "a/b"}, {"%2e%2E", ".."},   {"%C3%B1", "\xc3\xb1"},
        {"%", std::nullopt},  {"%4", std::nullopt}, {"%zz", std::nullopt}, {"a+b", "a+b"},
    };
    // A plus sign stays a plus here, since only percent escapes are decoded.
    for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(PercentEncode, KeepsOnlyUnreserved) {
    EXPECT_EQ(percent_encode("a b/c?d~e"), "a%20b%2Fc%3Fd~e");
    // Form encoding differs from percent encoding in three ways seen here: a space becomes a plus,
    // the tilde is escaped and the asterisk is kept.
    EXPECT_EQ(form_encode("a b&c=d"), "a+b%26c%3Dd");
    EXPECT_EQ(form_encode("*~é"), "*%7E%C3%A9");
}

TEST(Utf8, RejectsOverlongSurrogatesAndTruncation) {
    // The literal is split after \xb1 because the letter a is a hex digit and would otherwise be
    // read as part of the escape.
    EXPECT_TRUE(is_valid_utf8("pi\xc3\xb1" "a \xe2\x82\xac \xf0\x9f\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong "/"
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xe2\x82"));          // truncated
    EXPECT_FALSE(is_valid_utf8("\xff"));
}

TEST(Lossy, ReplacesEachIllFormedSubsequenceAndKeepsBrokenEscapes) {
    struct Case {
        std::string in;
        std::string utf8;
        std::string decoded;
    };
    // ED cannot be followed by A0 in UTF-8, so the surrogate gives three replacements, one per
    // byte, whereas E2 82 is a valid beginning and gives one. Escapes are decoded before the
    // repair: %FF%41 becomes FF 41 and then U+FFFD followed by A.
    for (const auto& c : {
             Case{"pi\xC3\xB1" "a", "pi\xC3\xB1" "a", "pi\xC3\xB1" "a"},
             Case{"\xFF", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
             Case{"\xE2\x82" "x", "\xEF\xBF\xBD" "x", "\xEF\xBF\xBD" "x"},  // one truncated sequence, one U+FFFD
             Case{"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
             Case{"%C3%B1%zz%4", "%C3%B1%zz%4", "\xC3\xB1%zz%4"},
             Case{"100%", "100%", "100%"},
             Case{"%FF%41", "%FF%41", "\xEF\xBF\xBD" "A"},
         }) {
        EXPECT_EQ(utf8_lossy(c.in), c.utf8);
        EXPECT_EQ(percent_decode_lossy(c.in), c.decoded);
    }
}

TEST(Trim, CutsWhiteSpaceAndTrailingSlashes) {
    EXPECT_EQ(trim("  es-DO \t"), "es-DO");
    EXPECT_EQ(trim_trailing_slashes("https://api.example///"), "https://api.example");
    EXPECT_EQ(trim_trailing_slashes("///"), "");
}

TEST(ParseI64, SignedDecimalWithoutOverflow) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // The two INT64 limits parse and one above the maximum does not. One sign is allowed, but
    // digits must follow it and nothing may surround the number.
    for (const auto& c : {
             Case{"5", 5},
             Case{"+5", 5},
             Case{"-12", -12},
             Case{"007", 7},
             Case{"9223372036854775807", INT64_MAX},
             Case{"-9223372036854775808", INT64_MIN},
             Case{"9223372036854775808", std::nullopt},
             Case{"", std::nullopt},
             Case{"+", std::nullopt},
             Case{"+-1", std::nullopt},
             Case{" 1", std::nullopt},
             Case{"1a", std::nullopt},
             Case{"1.0", std::nullopt},
         }) {
        EXPECT_EQ(parse_i64(c.text), c.value) << c.text;
    }
}

TEST(EncodePathSegment, TheUpstreamPathSet) {
    EXPECT_EQ(encode_path_segment("aZ09!'()*-._~"), "aZ09!'()*-._~");
    EXPECT_EQ(encode_path_segment(" \"#$%&+,/:;<=>?@[\\]^`{|}"),
              "%20%22%23%24%25%26%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D");
    // The explicit length of 3 keeps the leading NUL, at which a plain literal would end.
    EXPECT_EQ(encode_path_segment(std::string("\x00\x1f\x7f", 3) + "ñ"), "%00%1F%7F%C3%B1");
}

}  // namespace tk::base

namespace tk::base {

TEST(UnicodeSpace, TrimsAndSplitsAtEveryWhiteSpaceCharacter) {
    const std::string nbsp = "\xc2\xa0", ideographic = "\xe3\x80\x80", line_sep = "\xe2\x80\xa8", nel = "\xc2\x85";
    EXPECT_EQ(trim_unicode_space(" \t\r\n" + nbsp + "Caja 1" + ideographic + line_sep + nel), "Caja 1");
    EXPECT_EQ(trim_unicode_space(nbsp + nbsp), "");
    // Neither a zero-width space nor broken UTF-8 is white space.
    EXPECT_EQ(trim_unicode_space("\xe2\x80\x8bx\xe2\x80\x8b"), "\xe2\x80\x8bx\xe2\x80\x8b");
    // C2 A0 together would be a no-break space; kept apart they are stray bytes, and they shield
    // the inner spaces from trimming.
    EXPECT_EQ(trim_unicode_space("\xc2 x \xa0"), "\xc2 x \xa0");
    EXPECT_EQ(split_unicode_space(""), std::vector<std::string_view>{});
    // The double space and the white space at both ends yield no empty pieces.
    EXPECT_EQ(split_unicode_space(nbsp + "a  b" + ideographic + "\xc3\xb1\tc" + nel),
              (std::vector<std::string_view>{"a", "b", "\xc3\xb1", "c"}));
}

}  // namespace tk::base
