/*
 * Checks that the queue name, the job title and each option reach lp as separate, unquoted
 * arguments, even when the name holds spaces, quotes or a leading dash.
 */
#include "printing/lp_args.hpp"

#include <gtest/gtest.h>

namespace tk::printing {

TEST(LpArgs, OneValueEachNeverQuoted) {
    using Args = std::vector<std::string>;
    EXPECT_EQ(build_lp_args("Caja", {"raw"}), (Args{"-d", "Caja", "-t", "Tandeko", "-o", "raw"}));
    EXPECT_EQ(build_lp_args("-Mi \"impresora\" 'x'", {"media=Letter", "fit-to-page"}),
              (Args{"-d", "-Mi \"impresora\" 'x'", "-t", "Tandeko", "-o", "media=Letter", "-o", "fit-to-page"}));
    EXPECT_EQ(build_lp_args("q", {}), (Args{"-d", "q", "-t", "Tandeko"}));
}

}  // namespace tk::printing
