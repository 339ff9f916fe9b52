#pragma once
// Where a navigation or a request for a new window goes: it stays in the program's webview, becomes a
// document download, opens as a page window, or goes to the system's default handler.
#include <string>
#include <string_view>

#include "platform/app.hpp"

namespace tk::windows {

// tk with any host; http only on the host "tk.localhost" (any port); blob, data, about.
bool is_app_url(std::string_view url);

// Hands the URL to the system opener when its scheme is http, https, mailto or tel; drops anything else.
// A failure of the opener is ignored.
void open_external_url(platform::App& app, std::string_view url);

// The navigation hook: true lets the webview navigate; an outside URL goes to the opener instead.
bool on_navigation(platform::App& app, std::string_view url);

// What a request for a new window at the URL becomes.
struct NewWindowAction {
    enum class Kind { download, page_window, external };
    Kind kind;
    std::string target;  // page_window: the path and query; otherwise the URL
    bool operator==(const NewWindowAction&) const = default;
};
NewWindowAction new_window_action(std::string_view url);

// The new-window hook (the webview never opens the window itself): an own "/api/backend/" URL becomes a
// document download, another own tk or http URL a page window on its path and query (no fragment), and
// anything else goes to open_external_url. The download and the page window run as runtime tasks; a
// document that does not open is told to the window from_window (its label) with document_event.
void on_new_window(platform::App& app, std::string_view url, std::string_view from_window = {});

}  // namespace tk::windows
