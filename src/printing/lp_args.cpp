/*
 * Builds the arguments for lp with one "-o" before each option; with no options the list ends
 * after the title.
 */
#include "printing/lp_args.hpp"

namespace tk::printing {

std::vector<std::string> build_lp_args(std::string_view queue, const std::vector<std::string>& options) {
    std::vector<std::string> args{"-d", std::string(queue), "-t", "Tandeko"};
    for (const auto& option : options) {
        args.emplace_back("-o");
        args.push_back(option);
    }
    return args;
}

}  // namespace tk::printing
