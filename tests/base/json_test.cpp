/*
 * Checks which texts three JSON readers accept, mostly by passing the same text to more than one
 * of them and testing whether the result holds a value. Nesting depth and NUL bytes are judged
 * alike by all three. Duplicate member names set them apart: one reader refuses them in the
 * outermost object, and the strict one refuses them at any depth. Where the parsed value matters
 * too, it is compared with what nlohmann::json makes of an equivalent text.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tk::base {

namespace {

// A depth of 2 gives "[[]]": the innermost array is empty, so the nesting is exactly the depth
// asked for.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(ParseJson, BothReadersRefuseTextsNestedTooDeep) {
    struct Case {
        std::string what;
        std::string text;
        bool parses;
    };
    std::string deep_objects;
    // Each round opens one more object as the value of the last, and the scalar 1 at the centre
    // adds no level, so the text sits exactly at the limit.
    for (int i = 0; i < max_json_depth; ++i) deep_objects += R"({"a":)";
    deep_objects += "1" + std::string(max_json_depth, '}');
    for (const auto& c : {
             Case{"a scalar", " 12 ", true},
             Case{"at the limit", nested_arrays(max_json_depth), true},
             Case{"one level more", nested_arrays(max_json_depth + 1), false},
             Case{"objects at the limit", deep_objects, true},
             Case{"objects one level more", "[" + deep_objects + "]", false},
             Case{"a hundred thousand levels", nested_arrays(100'000), false},
             Case{"siblings do not add up", "[" + nested_arrays(max_json_depth - 1) + "," +
                                                nested_arrays(max_json_depth - 1) + "]", true},
             Case{"brackets inside strings do not count", "[\"" + std::string(1000, '[') + "\"]", true},
             Case{"an escaped quote keeps the string open", "[\"\\\"" + std::string(1000, '{') + "\"]", true},
             Case{"an escaped backslash ends before the quote",
                  "[\"\\\\\"," + nested_arrays(max_json_depth) + "]", false},
             Case{"not JSON", "[1,", false},
         }) {
        // In the escaped backslash case the string ends after its two backslashes, so the arrays
        // behind it count: the outer one plus max_json_depth is one too many. A scan that took
        // that closing quote as escaped would miss them.
        EXPECT_EQ(parse_json_bounded(c.text).has_value(), c.parses) << c.what;
        EXPECT_EQ(parse_json_unique_members(c.text).has_value(), c.parses) << c.what;
        EXPECT_EQ(parse_json_strict(c.text).has_value(), c.parses) << c.what;
    }
    // nlohmann::json keeps object members sorted by name, so the order they are written in does
    // not affect equality.
    EXPECT_EQ(parse_json_bounded(R"({"b":[1,"]"],"a":null})"), nlohmann::json::parse(R"({"a":null,"b":[1,"]"]})"));
}

TEST(ParseJson, BothReadersRefuseAByteOrderMark) {
    struct Case {
        std::string what;
        std::string text;
        bool parses;
    };
    // nlohmann's parser skips a byte order mark at the start of a text, so a plain parse would
    // accept the first case.
    for (const auto& c : {
             Case{"first", "\xEF\xBB\xBF{\"a\":1}", false},
             Case{"alone", "\xEF\xBB\xBF", false},
             Case{"after white space", " \xEF\xBB\xBF[]", false},
             Case{"inside a string", "[\"\xEF\xBB\xBF\"]", true},
         }) {
        EXPECT_EQ(parse_json_bounded(c.text).has_value(), c.parses) << c.what;
        EXPECT_EQ(parse_json_unique_members(c.text).has_value(), c.parses) << c.what;
    }
}

// The lengths are spelled out because a std::string built from a bare literal ends at its first
// NUL; 10 is two braces, the NUL and seven letters.
TEST(ParseJson, EveryReaderRefusesANulByteAnywhere) {
    // A reader that stopped at the NUL would take what comes before it as the whole text.
    for (const std::string& text : {std::string("{}\0garbage", 10), std::string("{}\0", 3), std::string("\0{}", 3),
                                    std::string("{\"a\":\"x\0y\"}", 11), std::string("[1,\0 2]", 7),
                                    std::string(" \0", 2)}) {
        EXPECT_FALSE(parse_json_bounded(text)) << testing::PrintToString(text);
        EXPECT_FALSE(parse_json_unique_members(text)) << testing::PrintToString(text);
        EXPECT_FALSE(parse_json_strict(text)) << testing::PrintToString(text);
    }
    // The escaped form is a string holding a NUL, and fine.
    auto escaped = parse_json_strict(R"({"a":"x\u0000y"})");
    // Stops the test here on failure, since the next line dereferences the result.
    ASSERT_TRUE(escaped);
    EXPECT_EQ((*escaped)["a"].get<std::string>(), std::string("x\0y", 3));
}

TEST(ParseJsonUniqueMembers, RefusesAMemberNamedTwiceAtTheTopOnly) {
    // The repeated names have another member between them, so comparing neighbours would not be
    // enough.
    EXPECT_FALSE(parse_json_unique_members(R"({"a":1,"b":2,"a":3})"));
    EXPECT_TRUE(parse_json_unique_members(R"({"a":{"x":1,"x":2},"b":[{"y":1,"y":1}]})"));
    EXPECT_EQ(parse_json_unique_members(R"({"b":1,"a":2})"), nlohmann::json::parse(R"({"a":2,"b":1})"));
}

TEST(ParseJsonStrict, RefusesDuplicatesAtAnyDepthAndAByteOrderMark) {
    EXPECT_FALSE(parse_json_strict(R"({"a":1,"a":1})"));
    EXPECT_FALSE(parse_json_strict(R"({"a":{"x":1,"x":2}})"));
    // Equal values do not excuse the repeat, nor does having only arrays around the object.
    EXPECT_FALSE(parse_json_strict(R"([[{"y":1,"y":1}]])"));
    // The same name in sibling or nested objects is no duplicate.
    EXPECT_TRUE(parse_json_strict(R"({"a":{"a":{"a":1}},"b":[{"a":1},{"a":2}]})"));
    EXPECT_FALSE(parse_json_strict("\xEF\xBB\xBF{}"));
    EXPECT_FALSE(parse_json_bounded("\xEF\xBB\xBF{}"));  // nor does the lenient reader take it
    EXPECT_EQ(parse_json_strict(R"({"b":1,"a":[2]})"), nlohmann::json::parse(R"({"a":[2],"b":1})"));
}

}  // namespace tk::base
