#pragma once
#include <string_view>

#include "platform/app.hpp"

namespace tk::app {

inline constexpr std::uintmax_t kStartupLogLimit = 262144;  // a larger file is started afresh

// Appends "<UTC timestamp> <message>\n" to startup.log in the log folder. Never fails its caller.
void append_startup_log(const platform::App& app, std::string_view message);

}  // namespace tk::app
