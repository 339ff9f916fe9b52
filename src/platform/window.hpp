#pragma once
// A native window with its webview, and what a window is built from.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tk::platform {

class Window;

struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Color&) const = default;
};

enum class Appearance { system, light, dark };

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct PageLoadEvent {
    enum class Stage { started, finished };
    Stage stage = Stage::started;
    std::string url;
};

// A webview download. On `requested` the hook may choose `destination` and returns whether the download
// goes ahead; on `finished` it learns the outcome.
struct DownloadEvent {
    enum class Kind { requested, finished };
    Kind kind = Kind::requested;
    std::string url;
    std::string suggested_name;
    std::filesystem::path destination;
    bool success = false;
};

struct WindowHooks {
    // True lets the webview navigate to the URL.
    std::function<bool(const std::string& url)> on_navigation;
    // The page asked for a new window at the URL; the webview never opens one by itself.
    std::function<void(const std::string& url)> on_new_window;
    std::function<bool(Window&, DownloadEvent&)> on_download;
    std::function<void(Window&, const PageLoadEvent&)> on_page_load;
};

// Position, size and maximized state, as the window-state file keeps them.
struct WindowGeometry {
    int x = 0, y = 0;
    int width = 0, height = 0;
    bool maximized = false;
    bool operator==(const WindowGeometry&) const = default;
};

// The builder options of a window. Unset values are the defaults of a plain decorated window.
struct WindowOptions {
    std::string label;
    std::string url;
    std::string title;
    Size inner_size{800, 600};
    std::optional<Size> min_inner_size;
    bool visible = true;
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool decorations = true;  // title bar and frame
    bool shadow = true;
    bool transparent = false;  // window and webview: only what the page draws is seen
    bool focused = true;
    bool center = false;
    // The common look of the program's windows.
    bool title_hidden = false;
    bool transparent_title_bar = false;
    std::optional<Color> background;  // window and webview
    Appearance appearance = Appearance::system;
    // Where the window opens; unset lets the system choose (the window-state plugin fills it).
    std::optional<WindowGeometry> geometry;
    WindowHooks hooks;
};

using WindowResult = std::expected<void, std::string>;

// Every operation may be called from any thread; the backend does the window work on the main thread.
class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual std::string url() const = 0;
    virtual WindowResult show() = 0;
    virtual WindowResult hide() = 0;
    virtual WindowResult set_focus() = 0;
    virtual WindowResult unminimize() = 0;
    virtual WindowResult close() = 0;
    virtual bool is_visible() const = 0;
    virtual bool is_minimized() const = 0;
    virtual WindowResult print() = 0;  // the page's print dialog / job
    // Dispatches a plain DOM event of this name (lowercase letters and "-" only) on the page's window: how
    // the program tells the page what became of something the page asked for outside the scheme.
    virtual WindowResult dispatch_page_event(std::string_view name) = 0;
    virtual WindowGeometry geometry() const = 0;
    virtual void set_geometry(const WindowGeometry& geometry) = 0;
};

}  // namespace tk::platform
