#pragma once
#include <string_view>

namespace tk::base {

// Stops the process at once for a condition a correct build never meets: the message goes to standard
// error and nothing is unwound, so no later holder ever finds a lock in a broken state.
[[noreturn]] void fatal(std::string_view message);

}  // namespace tk::base
