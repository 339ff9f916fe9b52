/*
 * Splits a URL into its parts and decides from them whether the webview keeps it, a runtime task
 * takes it or the system opener gets it. Both hooks rest on the same is_app_url test, so a scheme
 * added there changes on_navigation and new_window_action alike. new_window_action only decides;
 * on_new_window carries the decision out. The spawned tasks own their strings and an app handle,
 * because the string views passed in may be gone when they run.
 */
#include "windows/navigation.hpp"

#include "runtime/runtime.hpp"
#include "windows/app_window.hpp"
#include "windows/downloads.hpp"

namespace tk::windows {

namespace {

// The parts of a URL as the webview hands it over. Lenient on purpose: an own URL the strict parser
// refuses ("tk:a b") is still recognised by its scheme, and the page-window step then drops it.
struct UrlParts {
    std::string scheme;  // lower-cased
    std::string host;    // lower-cased, without user and port; empty without an authority
    std::string path;
    std::optional<std::string> query;
};

std::optional<UrlParts> split_url(std::string_view url) {
    auto colon = url.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    UrlParts parts;
    for (char c : url.substr(0, colon)) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!ok) return std::nullopt;
        parts.scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    }
    std::string_view rest = url.substr(colon + 1);
    // The fragment goes first, so that a "/" or "?" inside it is not taken for the start of a path
    // or query.
    rest = rest.substr(0, rest.find('#'));
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto end = rest.find_first_of("/?");
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        if (!authority.starts_with('[')) authority = authority.substr(0, authority.find(':'));
        for (char c : authority) parts.host.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    }
    auto q = rest.find('?');
    parts.path = std::string(rest.substr(0, q));
    if (q != std::string_view::npos) parts.query = std::string(rest.substr(q + 1));
    return parts;
}

bool is_app_url(const std::optional<UrlParts>& parts) {
    if (!parts) return false;
    const auto& scheme = parts->scheme;
    if (scheme == "tk" || scheme == "blob" || scheme == "data" || scheme == "about") return true;
    return scheme == "http" && parts->host == "tk.localhost";
}

}  // namespace

bool is_app_url(std::string_view url) { return is_app_url(split_url(url)); }

void open_external_url(platform::App& app, std::string_view url) {
    auto parts = split_url(url);
    if (!parts) return;
    const auto& scheme = parts->scheme;
    if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") return;
    (void)app.opener().open_url(url);
}

// A URL that split_url refuses is not own either: the navigation is stopped and open_external_url
// drops it.
bool on_navigation(platform::App& app, std::string_view url) {
    if (is_app_url(url)) return true;
    open_external_url(app, url);
    return false;
}

NewWindowAction new_window_action(std::string_view url) {
    auto parts = split_url(url);
    bool own = is_app_url(parts);
    // Tested before the page window, whose condition a tk or http document URL would meet as well.
    if (own && parts->path.starts_with("/api/backend/")) return {NewWindowAction::Kind::download, std::string(url)};
    if (own && (parts->scheme == "tk" || parts->scheme == "http")) {
        std::string target = parts->path;
        if (parts->query) target += "?" + *parts->query;
        return {NewWindowAction::Kind::page_window, std::move(target)};
    }
    // Own blob, data and about URLs end here too; open_external_url then drops them, as their
    // schemes are not on its list.
    return {NewWindowAction::Kind::external, std::string(url)};
}

void on_new_window(platform::App& app, std::string_view url, std::string_view from_window) {
    auto action = new_window_action(url);
    switch (action.kind) {
    case NewWindowAction::Kind::download:
        // A document that did not open is told to the page that asked for it, which says so.
        runtime::Runtime::global().spawn([handle = app.handle(), url = std::move(action.target), from = std::string(from_window)] {
            auto event = document_event(download_document(*handle, url));
            if (event.empty() || from.empty()) return;
            // The window is looked up only after the download has ended, since it may have been
            // closed meanwhile.
            if (auto window = handle->get_window(from)) (void)window->dispatch_page_event(event);
        });
        return;
    case NewWindowAction::Kind::page_window:
        runtime::Runtime::global().spawn(
            [handle = app.handle(), target = std::move(action.target)] { open_page_window(*handle, target); });
        return;
    case NewWindowAction::Kind::external:
        open_external_url(app, action.target);
        return;
    }
}

}  // namespace tk::windows
