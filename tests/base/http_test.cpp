/*
 * Checks that Headers finds names in any case, keeps entries in order and can withhold values that
 * are not visible ASCII.
 */
#include "base/http.hpp"

#include <gtest/gtest.h>

namespace tk::base {

TEST(Headers, LookUpWithoutCaseAndKeepOrder) {
    Headers headers{{"Content-Type", "a"}, {"x-one", "1"}, {"X-ONE", "2"}};
    EXPECT_EQ(headers.get("content-type"), "a");
    EXPECT_EQ(headers.get("x-One"), "1");
    EXPECT_FALSE(headers.get("missing"));
    // Setting overwrites the first match in place and drops the later one, so three entries become
    // two.
    headers.set("x-one", "3");
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers.entries()[1], (Headers::Entry{"x-one", "3"}));
    headers.add("Bad", "caf\xc3\xa9");
    EXPECT_TRUE(headers.get("bad"));
    EXPECT_FALSE(headers.get_visible("bad"));
}

}  // namespace tk::base
