/*
 * Keeps posted HTML in the app's shared Prints state until a print window asks for it. The route
 * stores the text under a random id and opens a window on that id's address; the window's request
 * then takes the entry out, and the load hook starts printing. The entry must be stored before the
 * window is built, or its request could find nothing. The Prints mutex guards the map on both
 * sides.
 */
#include "printing/print_pages.hpp"

#include "base/json.hpp"
#include "base/random.hpp"
#include "replies/reply.hpp"
#include "windows/app_window.hpp"

namespace tk::printing {

namespace {

// The posted HTML is put between these two pieces unescaped; the policy sent with the page is what
// restrains it.
constexpr std::string_view kShellStart =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tandeko</title><style>@page{margin:4mm}"
    "body{margin:12px;font-family:ui-monospace,Menlo,monospace;font-size:12px;color:#000}</style></head><body>";
constexpr std::string_view kShellEnd = "</body></html>";

std::shared_ptr<windows::Prints> registered_prints(platform::App& app) {
    // Two first requests at once: manage() keeps the one registered first, and both use that one.
    app.manage(std::make_shared<windows::Prints>());
    return app.state<windows::Prints>();
}

}  // namespace

std::optional<std::string> read_print_html(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find("html");
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::expected<void, std::string> open_print_window(platform::App& app, std::string html) {
    auto prints = registered_prints(app);
    const std::string id = base::uuid_v4_simple();
    {
        // The lock covers only the insert, since take_print_page needs the same mutex when the new
        // window asks for its page.
        std::lock_guard guard(prints->mutex);
        prints->pages[id] = std::move(html);
    }
    auto options = windows::apply_window_defaults(
        windows::new_app_window_builder(app, "print-" + id, windows::app_url("/_print/" + id)));
    options.title = "Tandeko";
    options.inner_size = {420, 640};
    // Set before the window is built, so that the first load already has it.
    options.hooks.on_page_load = print_when_loaded;
    auto window = app.build_window(std::move(options));
    if (!window) return std::unexpected(window.error());
    return {};
}

void print_when_loaded(platform::Window& window, const platform::PageLoadEvent& event) {
    if (event.stage == platform::PageLoadEvent::Stage::finished) (void)window.print();
}

base::Response print_html_route(platform::App& app, std::string_view body, replies::RequestLanguage language) {
    auto value = base::parse_json_bounded(body);
    auto html = value ? read_print_html(*value) : std::nullopt;
    // The checks run left to right, so the HTML is moved out only after its size has passed:
    // 524288 bytes are accepted, 524289 refused. A window that cannot be built gets the same
    // invalid-request answer.
    if (!html || html->empty() || html->size() > max_print_html_bytes || !open_print_window(app, std::move(*html)))
        return replies::invalid_request_response(language);
    return replies::json_response(200, {{"ok", true}});
}

std::optional<std::string> take_print_page(windows::Prints& prints, const std::string& id) {
    std::lock_guard guard(prints.mutex);
    auto it = prints.pages.find(id);
    if (it == prints.pages.end()) return std::nullopt;
    // Moved out and erased under one lock, so two requests for the same id cannot both get the
    // page; the later one gets nullopt.
    std::string html = std::move(it->second);
    prints.pages.erase(it);
    return html;
}

base::Response serve_print_page(platform::App& app, std::string_view id, replies::RequestLanguage language) {
    // try_state does not register anything: before the first print there may be no Prints, and the
    // answer is then 404.
    auto prints = app.try_state<windows::Prints>();
    auto html = prints ? take_print_page(*prints, std::string(id)) : std::nullopt;
    if (!html) return replies::error_response(404, replies::translate_message(language, "No encontrado."));
    base::Response response;
    response.headers.add("Content-Type", "text/html; charset=utf-8");
    response.headers.add("Cache-Control", "no-store");
    // Inline styles must stay allowed, or the shell's own style block would be ignored.
    response.headers.add("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; img-src 'self' data:");
    response.body.reserve(kShellStart.size() + html->size() + kShellEnd.size());
    response.body.append(kShellStart).append(*html).append(kShellEnd);
    return response;
}

}  // namespace tk::printing
