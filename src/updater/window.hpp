#pragma once
// The small updater window: the built-in page "/_updater" on a transparent, undecorated window, shown once
// its page has loaded.
#include <expected>
#include <string>

#include "platform/app.hpp"

namespace tk::updater {

// Does nothing when a window labelled "updater" exists. The URL is a fixed one: if it does not parse,
// the build is broken (a fatal stop).
std::expected<void, std::string> open_updater_window(platform::App& app);

// The window's options as it is built (for its tests).
platform::WindowOptions updater_window_options(platform::App& app);

// Load finished: show, focus, then give the page-loaded signal.
void on_updater_page_load(platform::App& app, platform::Window& window, const platform::PageLoadEvent& event);

}  // namespace tk::updater
