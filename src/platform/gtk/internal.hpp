#pragma once
// What the GTK backend's files share; not for use outside src/platform/gtk.
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/backend.hpp"

namespace tk::platform::gtk {

class GtkBackend;

// The one web context of the program's webviews, with bounds on what its web processes keep.
WebKitWebContext* program_web_context();

// Registers the scheme on the shared web context (secure and CORS-enabled) with its handler.
void register_scheme_handler(GtkBackend& backend, const std::string& scheme, SchemeHandler handler);

// Builds the window and its webview on the main thread.
std::expected<std::shared_ptr<Window>, std::string> make_window(GtkBackend& backend, App& app, WindowOptions options);

// Runs fn on the main loop later (never at once, even on the main thread).
void post_to_main(std::function<void()> fn);

}  // namespace tk::platform::gtk
