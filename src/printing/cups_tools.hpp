#pragma once
// Finding and calling the CUPS command-line tools.
#include <string>
#include <string_view>
#include <vector>

namespace tk::printing {

// "/usr/bin/<tool>" when something is there (links followed), else the bare name for the search path.
std::string cups_tool_path(std::string_view tool);

// "-d", queue, "-t", "Tandeko", then "-o" and each option. Every value is one argument of its own: nothing
// goes through a shell, so nothing is quoted or escaped.
std::vector<std::string> build_lp_args(std::string_view queue, const std::vector<std::string>& options);

}  // namespace tk::printing
