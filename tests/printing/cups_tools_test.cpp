#include "printing/cups_tools.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tk::printing {

TEST(CupsTools, ToolInUsrBinOrOnTheSearchPath) {
    // "env" is in /usr/bin on every Debian system; a name that is nowhere stays bare for the search path.
    EXPECT_EQ(cups_tool_path("env"), "/usr/bin/env");
    EXPECT_EQ(cups_tool_path("tk-no-such-tool"), "tk-no-such-tool");
    EXPECT_EQ(std::filesystem::exists("/usr/bin/lp"), cups_tool_path("lp") == "/usr/bin/lp");
}

TEST(CupsTools, LpArgumentsAreOneValueEach) {
    using Args = std::vector<std::string>;
    EXPECT_EQ(build_lp_args("Caja", {"raw"}), (Args{"-d", "Caja", "-t", "Tandeko", "-o", "raw"}));
    EXPECT_EQ(build_lp_args("-Mi \"impresora\" 'x'", {"media=Letter", "fit-to-page"}),
              (Args{"-d", "-Mi \"impresora\" 'x'", "-t", "Tandeko", "-o", "media=Letter", "-o", "fit-to-page"}));
    EXPECT_EQ(build_lp_args("q", {}), (Args{"-d", "q", "-t", "Tandeko"}));
}

}  // namespace tk::printing
