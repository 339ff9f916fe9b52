#pragma once
// The window-state file: position, size and maximized state per window label, as JSON
//   {"main": {"x": 10, "y": 20, "width": 1280, "height": 820, "maximized": false}}
// Visibility is never kept: a window always opens shown.
#include <expected>
#include <filesystem>
#include <map>
#include <string>

#include "platform/window.hpp"

namespace tk::platform {

inline constexpr const char* kWindowStateFile = ".window-state.json";

using WindowStates = std::map<std::string, WindowGeometry>;

// A missing or unreadable file, and entries that are not a usable geometry, read as nothing.
WindowStates read_window_states(const std::filesystem::path& file);
// Written to a temporary file beside it, then moved over the old one.
std::expected<void, std::string> write_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace tk::platform
