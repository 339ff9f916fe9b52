/*
 * Checks lower-casing in two places that have to agree: fold_case called directly, and SQL lower()
 * run on the fixture's connection.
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
    // The last literal is split because a hex escape takes in the hex digits after it, B included.
    // Byte 0xFF is not valid UTF-8 and must pass through while its neighbours are folded.
    for (const auto& c : {Case{"PIÑA", "piña"}, Case{"Piña Colada 2", "piña colada 2"}, Case{"ÁÉÍÓÚÜ", "áéíóúü"},
                          Case{"ÇA", "ça"}, Case{"ΣΟΦΊΑ", "σοφία"}, Case{"ДОМ", "дом"}, Case{"ABC-xyz", "abc-xyz"},
                          Case{"", ""}, Case{"İ", "i\xCC\x87"},  // grows from 2 to 3 bytes
                          Case{"A\xff" "B", "a\xff" "b"}}) {
        EXPECT_EQ(fold_case(c.text), c.folded) << c.text;
    }
}

TEST_F(OfflineDb, TheConnectionsLowerIsTheSameFolding) {
    // SQLite's built-in lower() folds ASCII letters alone and would leave Ñ as it is.
    EXPECT_EQ(column(conn(), "SELECT lower('PIÑA Ñandú')"), std::vector<std::string>{"piña ñandú"});
    EXPECT_EQ(column(conn(), "SELECT lower('PIÑA') LIKE '%piña%'"), std::vector<std::string>{"1"});
    EXPECT_EQ(column(conn(), "SELECT coalesce(lower(NULL), 'null')"), std::vector<std::string>{"null"});
}

}  // namespace tk::offline::test
