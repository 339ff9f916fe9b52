#include "printing/cups_tool.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tk::printing {

TEST(CupsTool, ToolInUsrBinOrOnTheSearchPath) {
    // "env" is in /usr/bin on every Debian system; a name that is nowhere stays bare for the search path.
    EXPECT_EQ(cups_tool_path("env"), "/usr/bin/env");
    EXPECT_EQ(cups_tool_path("tk-no-such-tool"), "tk-no-such-tool");
    EXPECT_EQ(std::filesystem::exists("/usr/bin/lp"), cups_tool_path("lp") == "/usr/bin/lp");
}

}  // namespace tk::printing
