#pragma once
// The set-up step: every piece of shared state, in a fixed order, then the first window.
#include <expected>
#include <string>

#include "platform/app.hpp"

namespace tk::app {

std::expected<void, std::string> setup_app(platform::App& app);

// Hands the URL to the system opener; true when it accepted.
bool open_in_browser(platform::App& app, const std::string& url);

}  // namespace tk::app
