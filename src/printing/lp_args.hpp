#pragma once
// The argument list of the CUPS "lp" tool.
#include <string>
#include <string_view>
#include <vector>

namespace tk::printing {

// "-d", queue, "-t", "Tandeko" (the job's title in CUPS), then "-o" and each option. Every value is one
// argument of its own: nothing goes through a shell, so nothing is quoted or escaped.
std::vector<std::string> build_lp_args(std::string_view queue, const std::vector<std::string>& options);

}  // namespace tk::printing
