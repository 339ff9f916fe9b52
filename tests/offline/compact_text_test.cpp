/*
 * Compares two ways of turning JSON text into compact text with sorted member names:
 * compact_text_one_pass, and parsed_way, which parses the text and writes the value again. The
 * tables are split by outcome: both ways agree, one pass declines and compact_text still answers,
 * or all of them refuse. One more test checks the member spans that compact_text fills on request.
 */
#include "offline/compact_text.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "offline/cache.hpp"

namespace tk::offline::test {

namespace {

// What the stored bytes were before the one-pass reader: the parsed value written by compact_json.
std::optional<std::string> parsed_way(std::string_view text) {
    // An empty optional stands for text the bounded parser refuses, so the result can be compared
    // directly with what the functions under test return.
    auto parsed = base::parse_json_bounded(text);
    if (!parsed) return std::nullopt;
    return compact_json(*parsed);
}

// nested(3) gives "[[[]]]", so the number is the depth of the innermost list.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

// Texts the one-pass reader writes itself: its bytes must be the parsed way's.
TEST(CompactText, OnePassWritesWhatTheParsedWayWrites) {
    struct Case {
        std::string text;
        std::string compact;
    };
    for (const auto& c : {
             Case{R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
             Case{R"({"z":{"y":1,"x":[{"d":1,"c":2}]},"a":null})", R"({"a":null,"z":{"x":[{"c":2,"d":1}],"y":1}})"},
             Case{" \t\n\r{ \"a\" : [ 1 , 2 ] ,\"\":{} } \n", R"({"":{},"a":[1,2]})"},
             Case{R"({"ab":1,"a":2,"b":3})", R"({"a":2,"ab":1,"b":3})"},
             Case{"{\"\xC3\xA9\":1,\"z\":2,\"Z\":3}", "{\"Z\":3,\"z\":2,\"\xC3\xA9\":1}"},
             Case{R"(["\"\\\/\b\f\n\r\t"])", R"(["\"\\/\b\f\n\r\t"])"},
             Case{R"("\u0041\u00e9\u20AC\ud83d\ude00")", "\"A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
             Case{R"("\u0000\u001F\u007f\u0008\u000a")", "\"\\u0000\\u001f\x7f\\b\\n\""},
             Case{"\"\xC3\xB1\x61nd\xC3\xBA \xE2\x82\xAC \xF0\x9D\x84\x9E \x7F\"",
                  "\"\xC3\xB1\x61nd\xC3\xBA \xE2\x82\xAC \xF0\x9D\x84\x9E \x7F\""},
             Case{"[0,-1,9223372036854775807,-9223372036854775808,18446744073709551615]",
                  "[0,-1,9223372036854775807,-9223372036854775808,18446744073709551615]"},
             Case{"[true,false,null,[],{},[{}]]", "[true,false,null,[],{},[{}]]"},
             Case{"7", "7"},
             Case{nested(base::max_json_depth), nested(base::max_json_depth)},
         }) {
        auto fast = compact_text_one_pass(c.text);
        // ASSERT rather than EXPECT, because the next line reads through the optional.
        ASSERT_TRUE(fast) << c.text;
        EXPECT_EQ(*fast, c.compact) << c.text;
        EXPECT_EQ(fast, parsed_way(c.text)) << c.text;
        EXPECT_EQ(compact_text(c.text), fast) << c.text;
    }
}

// Valid JSON the one-pass reader leaves to the parsed way, which then writes it.
TEST(CompactText, WhatOnePassLeavesOutTheParsedWayWrites) {
    struct Case {
        std::string text;
        std::string compact;
    };
    // These are numbers with a fraction or exponent, minus zero, integers outside 64 bits,
    // repeated names and names holding escapes. 18446744073709551616 is one more than the largest
    // unsigned value, so it is written as a floating-point number. With a repeated name the last
    // value wins, even when another member stands between the two.
    for (const auto& c : {
             Case{"[1.5]", "[1.5]"},
             Case{"[12.0]", "[12.0]"},
             Case{"[1e3]", "[1000.0]"},
             Case{"[1E-2]", "[0.01]"},
             Case{"[-0]", "[0]"},
             Case{"[18446744073709551616]", "[1.8446744073709552e+19]"},
             Case{"[-9223372036854775809]", "[-9.223372036854776e+18]"},
             Case{R"({"a":1,"a":2})", R"({"a":2})"},
             Case{R"({"a":1,"b":0,"a":2})", R"({"a":2,"b":0})"},
             Case{R"({"\u0061":1,"b\"":2})", R"({"a":1,"b\"":2})"},
         }) {
        // An empty result here means "not handled", not "invalid": compact_text has to succeed on
        // the same text.
        EXPECT_FALSE(compact_text_one_pass(c.text)) << c.text;
        EXPECT_EQ(compact_text(c.text), std::optional<std::string>(c.compact)) << c.text;
        EXPECT_EQ(compact_text(c.text), parsed_way(c.text)) << c.text;
    }
}

// The spans of the top-level members, on both ways, point at each member's name and compact value.
TEST(CompactText, MemberSpansPointAtTheTopLevelMembers) {
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, std::string>> members;
    };
    // Spans are offsets into the compact text, so they follow the sorted order: "z" comes first in
    // the input and last here. A name is given as it is written there, which is why a\"b keeps its
    // backslash. A list or a plain value has no spans, even if the list holds an object.
    for (const auto& c : {
             Case{R"({"z":[1,{"b":2,"a":1}],"a":"x","m":{}})",
                  {{"a", "\"x\""}, {"m", "{}"}, {"z", R"([1,{"a":1,"b":2}])"}}},
             Case{R"({"z":1.5,"a":{"y":2,"x":1}})", {{"a", R"({"x":1,"y":2})"}, {"z", "1.5"}}},
             Case{R"({"a\"b":1})", {{R"(a\"b)", "1"}}},
             Case{"{}", {}},
             Case{R"([{"a":1}])", {}},
             Case{"3", {}},
         }) {
        MemberSpans spans{{9, 9, 9, 9}};  // whatever was there is replaced
        auto compact = compact_text(c.text, &spans);
        ASSERT_TRUE(compact) << c.text;
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& span : spans)
            found.emplace_back(compact->substr(span.name_at, span.name_size),
                               compact->substr(span.value_at, span.value_size));
        EXPECT_EQ(found, c.members) << c.text;
    }
    // A refused text must also empty the spans, or a caller could use offsets that belong to an
    // earlier result.
    MemberSpans spans{{1, 1, 1, 1}};
    EXPECT_FALSE(compact_text(R"({"a":1} x)", &spans));
    EXPECT_TRUE(spans.empty());
}

TEST(CompactText, RefusesWhatTheParsedWayRefuses) {
    // The explicit length 5 keeps the raw zero byte inside its string, where a plain literal would
    // end. The broken UTF-8 covers an overlong form (C0 AF), an encoded surrogate (ED A0 80), a
    // value above U+10FFFF (F4 90 80 80) and a sequence cut short (E2 82). Both nested texts are
    // one level deeper than the deepest one accepted above.
    for (const std::string& text : std::vector<std::string>{
             "", " ", "{", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{1:2}", "01", "-", "1.", ".5", "+1", "tru",
             "truex", "nul", "NaN", "'a'", "\"abc", "\"\\x\"", "\"\\u12\"", "\"\\ud800\"", "\"\\udc00\"",
             "\"\\ud800\\u0041\"", "\xEF\xBB\xBF{}", "\"a\tb\"", std::string("\"a\0b\"", 5), "\"\xC0\xAF\"",
             "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xE2\x82\"", "\xC3\xA9", "{} {}", "[1] x", "1e400",
             "[-1e400]", nested(base::max_json_depth + 1), "[" + nested(base::max_json_depth) + "]",
         }) {
        EXPECT_FALSE(compact_text_one_pass(text)) << text;
        EXPECT_FALSE(compact_text(text)) << text;
        EXPECT_FALSE(parsed_way(text)) << text;
    }
}

}  // namespace tk::offline::test
