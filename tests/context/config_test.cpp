#include <gtest/gtest.h>

#include "context/context.hpp"

namespace tk::context {

// The version is read as a semantic version while the context is built; what does not parse stops the
// program, so a version written with a slip must be refused here rather than read as something else.
TEST(Semver, ParsesSemanticVersions) {
    struct Case {
        const char* text;
        bool parses;
        Semver version;
    } cases[] = {
        {"1.7.0", true, {1, 7, 0}},
        {"0.0.0", true, {0, 0, 0}},
        {"10.20.300", true, {10, 20, 300}},
        {"1.7", false, {}},
        {"1.7.0.1", false, {}},
        {"01.7.0", false, {}},
        {"1.07.0", false, {}},
        {"1..0", false, {}},
        {"1.7.", false, {}},
        {"v1.7.0", false, {}},
        {" 1.7.0", false, {}},
        {"1.7.-0", false, {}},
        {"1.7.99999999999", false, {}},
        {"", false, {}},
        {"1.8.0-rc.1", true, {1, 8, 0, "rc.1", ""}},
        {"1.8.0-0.3.7+build.5", true, {1, 8, 0, "0.3.7", "build.5"}},
        {"1.8.0+001", true, {1, 8, 0, "", "001"}},
        {"1.8.0-x-y.z-", true, {1, 8, 0, "x-y.z-", ""}},
        {"1.8.0-01", false, {}},
        {"1.8.0-", false, {}},
        {"1.8.0-rc..1", false, {}},
        {"1.8.0+", false, {}},
        {"1.8.0+a_b", false, {}},
        {"1.8-rc.1", false, {}},
        {"1.8.0-rc+b+c", false, {}},
    };
    for (const auto& c : cases) {
        Semver parsed;
        EXPECT_EQ(parse_semver(c.text, parsed), c.parses) << c.text;
        if (!c.parses) continue;
        EXPECT_EQ(parsed.major, c.version.major) << c.text;
        EXPECT_EQ(parsed.minor, c.version.minor) << c.text;
        EXPECT_EQ(parsed.patch, c.version.patch) << c.text;
        EXPECT_EQ(parsed.pre_release, c.version.pre_release) << c.text;
        EXPECT_EQ(parsed.build, c.version.build) << c.text;
    }
}

}  // namespace tk::context
