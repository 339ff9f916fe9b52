/*
 * Checks UTC formatting against fixed seconds, including a leap day and the step to a five-digit
 * year, then against a pinned clock.
 */
#include "base/time.hpp"

#include <gtest/gtest.h>

namespace tk::base {

TEST(UtcTimestamp, WholeSecondsWithZ) {
    struct Case {
        std::int64_t secs;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {951868799, "2000-02-29T23:59:59Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
        {253402300800, "10000-01-01T00:00:00Z"},
        {1769850307, "2026-01-31T09:05:07Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_utc_timestamp(c.secs), c.text) << c.secs;
}

TEST(UtcTimestamp, NowFollowsNowSecs) {
    // The call without an argument reads the same clock as now_secs, so pinning that clock makes
    // its text predictable.
    PinnedNow pinned(1769850307);
    EXPECT_EQ(now_secs(), 1769850307u);
    EXPECT_EQ(format_utc_timestamp(), "2026-01-31T09:05:07Z");
}

}  // namespace tk::base
