#pragma once
// The program's own URLs and its application windows.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/app.hpp"

namespace tk::windows {

// "tk://localhost" + path. A path that does not make a URL is a broken build: a fatal stop.
std::string app_url(std::string_view path);

platform::WindowOptions new_app_window_builder(platform::App& app, std::string label, std::string url);
// The common look: no title text, white opaque window and webview, light appearance.
platform::WindowOptions apply_window_defaults(platform::WindowOptions options);

// The main window ("main", "/") and page windows: title "Tandeko", 1280 x 820, at least 1024 x 700.
std::expected<std::shared_ptr<platform::Window>, std::string> build_app_window(platform::App& app,
                                                                               const std::string& label,
                                                                               std::string_view path);

}  // namespace tk::windows
