#pragma once
// The headless backend: windows are records, the main loop is a queue. Tests make scheme requests, fire
// window events and look at what was opened, focused, hidden and closed.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/backend.hpp"

namespace tk::platform::headless {

class HeadlessWindow final : public Window {
public:
    HeadlessWindow(App& app, WindowOptions options)
        : app_(&app), options_(std::move(options)), visible_(options_.visible) {}

    const std::string& label() const override { return options_.label; }
    std::string url() const override;
    WindowResult show() override;
    WindowResult hide() override;
    WindowResult set_focus() override;
    WindowResult unminimize() override;
    WindowResult close() override;
    bool is_visible() const override;
    bool is_minimized() const override;
    WindowResult print() override;
    WindowResult dispatch_page_event(std::string_view name) override;
    WindowGeometry geometry() const override;
    void set_geometry(const WindowGeometry& geometry) override;

    // Test controls.
    const WindowOptions& options() const { return options_; }
    void minimize();
    bool is_closed() const;
    std::vector<std::string> calls() const;  // "show", "hide", "focus", "unminimize", "close", "print", "event NAME"
    // Fires the window's hooks as the webview would.
    bool navigate(const std::string& url);
    void request_new_window(const std::string& url);
    void load(const std::string& url);  // page load started, then finished
    bool download(DownloadEvent& event);

private:
    WindowResult record(std::string call);
    App* app_;
    WindowOptions options_;
    mutable std::mutex mutex_;
    std::string current_url_;
    std::vector<std::string> calls_;
    bool visible_, minimized_ = false, closed_ = false;
    WindowGeometry geometry_;
    bool geometry_init_ = false;
};

class HeadlessBackend final : public Backend {
public:
    void register_scheme(const std::string& scheme, SchemeHandler handler) override;
    std::expected<std::shared_ptr<Window>, std::string> create_window(App& app, WindowOptions options) override;
    void post(std::function<void()> fn) override;
    bool on_main_thread() const override;
    int run(App& app) override;
    void quit(int code) override;

    // Test controls.
    // Hands the request to the scheme handler on the main thread and waits for its reply.
    base::Response request(App& app, const std::string& scheme, base::Request request);
    void fail_window_creation(bool fail);
    std::vector<std::shared_ptr<HeadlessWindow>> created() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::map<std::string, SchemeHandler> schemes_;
    std::vector<std::shared_ptr<HeadlessWindow>> created_;
    std::thread::id main_thread_ = std::this_thread::get_id();
    std::optional<int> quit_code_;
    bool fail_windows_ = false;
};

}  // namespace tk::platform::headless
