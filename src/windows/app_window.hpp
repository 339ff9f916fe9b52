#pragma once
// The program's own URLs and its application windows.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"

namespace tk::windows {

// "tk://localhost" + path. A path that does not make a URL is a broken build: a fatal stop.
std::string app_url(std::string_view path);
// The same, or nullopt when the path does not make a URL of the program.
std::optional<std::string> try_app_url(std::string_view path);

platform::WindowOptions new_app_window_builder(platform::App& app, std::string label, std::string url);
// The common look: no title text, white opaque window and webview, light appearance.
platform::WindowOptions apply_window_defaults(platform::WindowOptions options);

// The main window ("main", "/") and page windows: title "Tandeko", 1280 x 820, at least 1024 x 700, with
// the navigation, new-window and download hooks. Registers windows::Downloads on first use.
std::expected<std::shared_ptr<platform::Window>, std::string> build_app_window(platform::App& app,
                                                                               const std::string& label,
                                                                               std::string_view path);

// A page window "page-" + a fresh lowercase UUID v4 on the target (path and optional query). A target
// that is not a path of the program, or a window that cannot be built, leaves no window and no trace.
void open_page_window(platform::App& app, std::string_view target);

// Brings the main window forward (out of the minimized state, then focused; never shown when hidden).
// Callable from any thread: the work is posted to the main thread. Nothing happens without a main window.
void focus_main_window(platform::App& app);

}  // namespace tk::windows
