/*
 * Checks the folding used for searching, first as the function fold_case and then through the SQL
 * functions of the fixture's connection, lower and like_folded. Each faster way is held against a
 * slower one that gives the reference: plain Latin-1 text against the same text sent through ICU,
 * and like_folded against lower followed by LIKE. Ill-formed UTF-8 and NUL bytes are among the
 * inputs.
 */
#include "offline/case_fold.hpp"

#include <gtest/gtest.h>

#include "db_fixture.hpp"

namespace tk::offline::test {

TEST(FoldCase, LowerCasesByUnicodeRules) {
    struct Case {
        std::string text;
        std::string folded;
    };
    // Accents stay, so "PIÑA" folds to "piña" and not to "pina". The result can be longer than the
    // text, so its size cannot be taken from the input. A byte that is not UTF-8 passes through
    // unchanged; the literal around it is split because B is a hex digit and would be read as part
    // of the \xff escape.
    for (const auto& c : {Case{"PIÑA", "piña"}, Case{"Piña Colada 2", "piña colada 2"}, Case{"ÁÉÍÓÚÜ", "áéíóúü"},
                          Case{"ÇA", "ça"}, Case{"ΣΟΦΊΑ", "σοφία"}, Case{"ДОМ", "дом"}, Case{"ABC-xyz", "abc-xyz"},
                          Case{"", ""}, Case{"İ", "i\xCC\x87"},  // grows from 2 to 3 bytes
                          Case{"A\xff" "B", "a\xff" "b"}}) {
        EXPECT_EQ(fold_case(c.text), c.folded) << c.text;
    }
}

// ASCII and Latin-1 are lowered without ICU's tables: every such character, and ill-formed sequences around
// them, lowers as ICU lowers it (a text with "Ā" goes to ICU whole).
TEST(FoldCase, LatinOneWithoutTheTablesAsWithThem) {
    // Appending "Ā" forces the whole text through ICU; its folded form "ā" is two bytes too, and
    // those are cut off again. The check on the ending shows that an unfinished sequence at the
    // end of the text did not swallow the addition.
    auto through_icu = [](const std::string& text) {
        std::string folded = fold_case(text + "\xC4\x80");  // "Ā"
        EXPECT_TRUE(folded.ends_with("\xC4\x81")) << text;
        return folded.substr(0, folded.size() - 2);
    };
    std::vector<std::string> texts;
    // From 0x80 on, the character is written as two bytes: 0xD1, "Ñ", becomes 0xC3 and 0x91. The
    // range starts at 0, so a NUL inside a text is covered too.
    for (unsigned c = 0; c < 0x100; ++c) {
        std::string one = c < 0x80 ? std::string(1, static_cast<char>(c))
                                   : std::string{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        texts.push_back(one);
        // The capital after the character shows that folding carries on correctly behind it.
        texts.push_back("x" + one + "Y");
    }
    // Among these are a lead byte at the end or before a letter, a lone continuation byte, the
    // overlong pair C1 81, and the well-formed "€", which lies beyond Latin-1.
    for (std::string odd : {"\xC3", "A\xC3", "\xC3" "A", "\xC3\xC3\x91", "\x91", "\xC2\xC0", "\xC1\x81", "\xE2\x82\xAC",
                            "\xFF", "PI\xC3\x91" "A\xC3"})
        texts.push_back(odd);
    for (const auto& text : texts) EXPECT_EQ(fold_case(text), through_icu(text)) << text;
    // "×" sits among the capitals but is no letter: adding 0x20 to it as to "Þ" would make it "÷".
    // "ß" and "µ" are lower case already.
    EXPECT_EQ(fold_case("\xC3\x97\xC3\x9E\xC3\x9F\xC2\xB5"), "\xC3\x97\xC3\xBE\xC3\x9F\xC2\xB5");  // × þ ß µ
}

TEST_F(OfflineDb, LikeFoldedAnswersAsLowerThenLike) {
    using namespace std::string_literals;
    // The two texts with a NUL need the s suffix, or they would end at it. E2 84 AA is the Kelvin
    // sign, whose lower case is the plain letter k, so that text can match "%kelvin%".
    const std::string texts[] = {"PIÑA colada", "piña", "Pi_a", "100% jugo", "abc", "ÁRBOL", "İstanbul", "ΣΟΦΙΑ", "",
                                 "7790001", "A\xFF" "B", "x\0agua"s, "AGUA\0x"s, "\xE2\x84\xAA" "ELVIN", "Ñandú 12",
                                 "caf\xC3", "#12 Té", "\xC3\x80gua"};
    // Without an ESCAPE clause a backslash is an ordinary character in LIKE, so "%\_%" asks for a
    // backslash followed by any one character.
    const std::string patterns[] = {"%piña%", "%PIÑA%", "%pi_a%", "%\\_%", "%_%", "%", "%100\\%%", "%100%%", "%%",
                                    "%árbol%", "%i\xCC\x87s%", "%σοφια%", "%779%", "%a\xFF" "b%", "%", "abc", "%ñ",
                                    "%agua%", "%AGUA%", "%kelvin%", "%nd%", "%12%", "%#12%", "%caf%", "%x%", "%gua%",
                                    "%a%"};
    for (const auto& text : texts) {
        for (const auto& pattern : patterns) {
            // like_folded takes the pattern first and the text after it, the reverse of how the
            // operator reads.
            Statement both(conn(), "SELECT lower(?1) LIKE ?2, like_folded(?2, ?1)");
            both.bind(1, text).bind(2, pattern);
            ASSERT_EQ(both.step(), SQLITE_ROW);
            EXPECT_EQ(both.integer(0), both.integer(1)) << text << " LIKE " << pattern;
        }
    }
    // Several texts are one OR, NULLs as SQL has them.
    struct Case {
        std::string call;
        std::string answer;
    };
    // A match wins over a NULL, and without a match a NULL makes the answer NULL: '%b%' over NULL
    // and 'B' is 1, '%c%' over the same is NULL.
    for (const auto& c : {Case{"like_folded('%', NULL)", "null"}, Case{"like_folded(NULL, 'a')", "null"},
                          Case{"like_folded('%b%', 'A', 'B')", "1"}, Case{"like_folded('%c%', 'A', 'B')", "0"},
                          Case{"like_folded('%b%', NULL, 'B')", "1"}, Case{"like_folded('%c%', NULL, 'B')", "null"},
                          Case{"like_folded('%ñ%', 'A', 'Ñ')", "1"}}) {
        EXPECT_EQ(column(conn(), "SELECT coalesce(" + c.call + ", 'null')"), std::vector<std::string>{c.answer}) << c.call;
    }
    // A pattern alone is an error. It is seen at step(), not when the Statement is built.
    Statement no_text(conn(), "SELECT like_folded('%')");
    EXPECT_EQ(no_text.step(), SQLITE_ERROR);
    // LIKE's limit on the pattern's length holds too.
    sqlite3_limit(conn().get(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 8);
    Statement too_long(conn(), "SELECT like_folded('%aaaaaaaaa%', 'a')");
    EXPECT_EQ(too_long.step(), SQLITE_ERROR);
}

// SQLite's own lower() changes ASCII letters only and would leave "Ñ" as it is, so a stored "PIÑA"
// would not match '%piña%'. NULL stays NULL.
TEST_F(OfflineDb, TheConnectionsLowerIsTheSameFolding) {
    EXPECT_EQ(column(conn(), "SELECT lower('PIÑA Ñandú')"), std::vector<std::string>{"piña ñandú"});
    EXPECT_EQ(column(conn(), "SELECT lower('PIÑA') LIKE '%piña%'"), std::vector<std::string>{"1"});
    EXPECT_EQ(column(conn(), "SELECT coalesce(lower(NULL), 'null')"), std::vector<std::string>{"null"});
}

}  // namespace tk::offline::test
