#pragma once
// HTML print pages: the page posts a piece of HTML; it is kept under a fresh identifier, a small window
// opens on "/_print/<identifier>", and once that page has loaded the window prints it. The page is served
// once, inside a fixed shell, under a policy that lets no script or outside resource run or load.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/http.hpp"
#include "platform/app.hpp"
#include "replies/language.hpp"
#include "windows/prints.hpp"

namespace tk::printing {

inline constexpr std::size_t max_print_html_bytes = 524288;

// POST "/api/desktop/print-html": 200 {"ok": true} once the window is opened (not printed).
base::Response print_html_route(platform::App& app, std::string_view body, replies::RequestLanguage language);

// The member "html" when the value is an object and the member a string.
std::optional<std::string> read_print_html(const nlohmann::json& value);

// Stores the HTML and builds the print window; a window that cannot be built leaves the entry stored.
std::expected<void, std::string> open_print_window(platform::App& app, std::string html);

// The page-load hook of a print window: prints when loading has finished; a failure is ignored.
void print_when_loaded(platform::Window& window, const platform::PageLoadEvent& event);

// Removes and gives the HTML stored under exactly this identifier.
std::optional<std::string> take_print_page(windows::Prints& prints, const std::string& id);

// Any request for "/_print/<id>", whatever its method.
base::Response serve_print_page(platform::App& app, std::string_view id, replies::RequestLanguage language);

}  // namespace tk::printing
