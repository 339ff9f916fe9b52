/*
 * Checks CompactValue, which reads members and elements out of compact JSON text, against the
 * values nlohmann's parser gives for the same document. The first test walks members and elements;
 * the second compares the text, integer and boolean field readers with their parsed counterparts.
 */
#include "offline/compact_value.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "offline/cache.hpp"
#include "offline/compact_text.hpp"

namespace tk::offline::test {

using nlohmann::json;

TEST(CompactValue, MembersAndElementsAreViewsOfTheirCompactText) {
    // Brackets, braces and escaped quotes are put inside strings, so a scan that counted nesting
    // without following the strings would end a value in the wrong place.
    json document = json::parse(R"({"b":[1,{"x":"]}"},"\"q\\"],"a":{"c":"{[","d":null},"e":"x\"y"})");
    std::string text = compact_json(document);
    CompactValue value(text);

    std::vector<std::string> names;
    value.for_each_member([&](std::string_view name, const CompactValue& member) {
        names.emplace_back(name);
        EXPECT_EQ(member.text(), compact_json(document[std::string(name)])) << name;
    });
    // The source names b first, but the compact text is sorted. The nested c and d are not
    // visited, as the walk covers one level.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "e"}));

    auto list = value.member("b");
    ASSERT_TRUE(list);
    auto elements = list->elements();
    ASSERT_EQ(elements.size(), 3u);
    for (std::size_t i = 0; i < elements.size(); ++i) EXPECT_EQ(elements[i].text(), compact_json(document["b"][i]));
    // Unlike text(), string_or_empty drops the outer quotes and undoes the escapes.
    EXPECT_EQ(elements[2].string_or_empty(), "\"q\\");
    EXPECT_EQ(value.member("e")->string_or_empty(), "x\"y");
    EXPECT_FALSE(value.member("missing"));
    // Asking a value of the wrong kind is not an error: a list has no members, and an object gives
    // an empty list of elements.
    EXPECT_FALSE(CompactValue("[1]").member("a"));
    EXPECT_TRUE(CompactValue("{}").elements().empty());
    EXPECT_TRUE(CompactValue("[]").elements().empty());
}

// Field values read as json_text_field, json_integer_field and the rows' boolean rule read them.
TEST(CompactValue, FieldsReadAsTheParsedFieldsDo) {
    // 9223372036854775807 is the largest signed 64-bit integer, and the number after it fits
    // unsigned alone. The last four texts have no member f, three of them because they are not
    // objects.
    for (const std::string& text : std::vector<std::string>{
             R"({"f":"Té"})", R"({"f":"a\u0000b\u001f\n\"\\\/"})", R"({"f":12})", R"({"f":-3})", R"({"f":12.0})",
             R"({"f":1e2})", R"({"f":"12"})", R"({"f":9223372036854775807})", R"({"f":9223372036854775808})",
             R"({"f":18446744073709551615})", R"({"f":-9223372036854775808})", R"({"f":null})", R"({"f":true})",
             R"({"f":false})", R"({"f":[1]})", R"({"f":{"f":1}})", R"({"g":1})", R"(["f"])", R"("f")", "5",
         }) {
        json parsed = json::parse(text);
        std::string compact = *compact_text(text);
        CompactValue value(compact);
        EXPECT_EQ(compact_text_field(value, "f"), json_text_field(parsed, "f")) << text;
        EXPECT_EQ(compact_integer_field(value, "f"), json_integer_field(parsed, "f")) << text;
        bool is_bool = parsed.is_object() && parsed.contains("f") && parsed["f"].is_boolean();
        // Both fallbacks are tried, so a reader that returned a fixed value for a missing or
        // non-boolean field would fail one of the two rounds.
        for (bool fallback : {false, true})
            EXPECT_EQ(compact_bool_field(value, "f", fallback), is_bool ? parsed["f"].get<bool>() : fallback) << text;
    }
}

}  // namespace tk::offline::test
