/*
 * Simulates windows and a main loop in memory, so that code driving them can be run and then
 * inspected. Window commands pass through one logging step that refuses them once the window is
 * closed, while the simulated web view events call the hooks held in the window's options. The
 * backend runs posted functions in order on the thread that called run, and scheme requests are
 * handed to that thread through the app. Each window and the backend has its own non-recursive
 * mutex, which is released before hooks, app callbacks or queued functions run, so these may call
 * back in.
 */
#include "platform/headless/backend.hpp"

#include <future>

#include "platform/app.hpp"

namespace tk::platform::headless {

std::string HeadlessWindow::url() const {
    std::lock_guard guard(mutex_);
    // Until a navigation or load stores an address, the one from the options is reported.
    return current_url_.empty() ? options_.url : current_url_;
}

WindowResult HeadlessWindow::record(std::string call) {
    std::lock_guard guard(mutex_);
    // A refused call is not logged, so the log ends with the calls accepted before closing.
    if (closed_) return std::unexpected(std::string("the window is closed"));
    calls_.push_back(std::move(call));
    return {};
}

WindowResult HeadlessWindow::show() {
    // record takes and releases the mutex itself, so it must finish before the guard below locks
    // it again. After closing, the error is returned and the flag stays as it was.
    auto ok = record("show");
    std::lock_guard guard(mutex_);
    if (ok) visible_ = true;
    return ok;
}

WindowResult HeadlessWindow::hide() {
    auto ok = record("hide");
    std::lock_guard guard(mutex_);
    if (ok) visible_ = false;
    return ok;
}

WindowResult HeadlessWindow::set_focus() { return record("focus"); }

WindowResult HeadlessWindow::unminimize() {
    auto ok = record("unminimize");
    std::lock_guard guard(mutex_);
    if (ok) minimized_ = false;
    return ok;
}

WindowResult HeadlessWindow::close() {
    auto ok = record("close");
    if (!ok) return ok;
    // The app is told while closed_ is still false, so the window still accepts commands during
    // this callback. By the time window_closed runs, the window reports itself closed and hidden.
    app_->window_closing(*this);
    {
        std::lock_guard guard(mutex_);
        closed_ = true;
        visible_ = false;
    }
    app_->window_closed(options_.label);
    return ok;
}

bool HeadlessWindow::is_visible() const {
    std::lock_guard guard(mutex_);
    return visible_;
}

bool HeadlessWindow::is_minimized() const {
    std::lock_guard guard(mutex_);
    return minimized_;
}

WindowResult HeadlessWindow::print() { return record("print"); }
WindowResult HeadlessWindow::dispatch_page_event(std::string_view name) { return record("event " + std::string(name)); }

WindowGeometry HeadlessWindow::geometry() const {
    std::lock_guard guard(mutex_);
    // With no geometry set, one is built from the options: an inner size of 800 by 600 gives
    // position 0, 0 and size 800 by 600.
    if (!geometry_init_)
        return {0, 0, static_cast<int>(options_.inner_size.width), static_cast<int>(options_.inner_size.height),
                false};
    return geometry_;
}

void HeadlessWindow::set_geometry(const WindowGeometry& geometry) {
    std::lock_guard guard(mutex_);
    geometry_ = geometry;
    geometry_init_ = true;
}

void HeadlessWindow::minimize() {
    std::lock_guard guard(mutex_);
    minimized_ = true;
}

bool HeadlessWindow::is_closed() const {
    std::lock_guard guard(mutex_);
    return closed_;
}

std::vector<std::string> HeadlessWindow::calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
}

bool HeadlessWindow::navigate(const std::string& url) {
    // A missing hook means allowed. A refused navigation leaves the current address unchanged.
    bool allowed = !options_.hooks.on_navigation || options_.hooks.on_navigation(url);
    if (allowed) {
        std::lock_guard guard(mutex_);
        current_url_ = url;
    }
    return allowed;
}

void HeadlessWindow::request_new_window(const std::string& url) {
    if (options_.hooks.on_new_window) options_.hooks.on_new_window(url);
}

// Unlike navigate, this does not ask on_navigation, and the address is stored first so that both
// page load stages see the new one.
void HeadlessWindow::load(const std::string& url) {
    {
        std::lock_guard guard(mutex_);
        current_url_ = url;
    }
    if (!options_.hooks.on_page_load) return;
    options_.hooks.on_page_load(*this, {PageLoadEvent::Stage::started, url});
    options_.hooks.on_page_load(*this, {PageLoadEvent::Stage::finished, url});
}

bool HeadlessWindow::download(DownloadEvent& event) {
    return !options_.hooks.on_download || options_.hooks.on_download(*this, event);
}

void HeadlessBackend::register_scheme(const std::string& scheme, SchemeHandler handler) {
    std::lock_guard guard(mutex_);
    schemes_[scheme] = std::move(handler);
}

std::expected<std::shared_ptr<Window>, std::string> HeadlessBackend::create_window(App& app, WindowOptions options) {
    std::lock_guard guard(mutex_);
    if (fail_windows_) return std::unexpected(std::string("the window could not be created"));
    auto window = std::make_shared<HeadlessWindow>(app, std::move(options));
    window->set_geometry(window->options().geometry.value_or(window->geometry()));
    // The backend shares ownership, so a window stays available through created() even after it is
    // closed.
    created_.push_back(window);
    return window;
}

void HeadlessBackend::post(std::function<void()> fn) {
    std::lock_guard guard(mutex_);
    queue_.push_back(std::move(fn));
    wake_.notify_all();
}

bool HeadlessBackend::on_main_thread() const {
    std::lock_guard guard(mutex_);
    // Before run is called, the thread that constructed the backend counts as the main one.
    return std::this_thread::get_id() == main_thread_;
}

int HeadlessBackend::run(App&) {
    std::unique_lock lock(mutex_);
    main_thread_ = std::this_thread::get_id();
    quit_code_.reset();
    for (;;) {
        wake_.wait(lock, [&] { return !queue_.empty() || quit_code_; });
        // Quitting takes effect only when the queue is empty: with three functions waiting, all
        // three run before the code is returned, as does anything they post.
        if (queue_.empty()) break;
        auto fn = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        fn();
        lock.lock();
    }
    return *quit_code_;
}

void HeadlessBackend::quit(int code) {
    std::lock_guard guard(mutex_);
    // The first code wins: quit(3) followed by quit(0) makes run return 3.
    if (!quit_code_) quit_code_ = code;
    wake_.notify_all();
}

base::Response HeadlessBackend::request(App& app, const std::string& scheme, base::Request request) {
    SchemeHandler handler;
    {
        std::lock_guard guard(mutex_);
        // An unregistered scheme makes at() throw std::out_of_range. The handler is copied so it
        // can run without the lock.
        handler = schemes_.at(scheme);
    }
    // Shared ownership keeps the promise alive if the handler stores the responder and replies
    // after returning. It must reply just once, since a second set_value throws.
    auto reply = std::make_shared<std::promise<base::Response>>();
    auto future = reply->get_future();
    auto responder = [reply](base::Response response) { reply->set_value(std::move(response)); };
    app.run_on_main_sync([&] { handler(app, std::move(request), responder); });
    return future.get();
}

void HeadlessBackend::fail_window_creation(bool fail) {
    std::lock_guard guard(mutex_);
    fail_windows_ = fail;
}

std::vector<std::shared_ptr<HeadlessWindow>> HeadlessBackend::created() const {
    std::lock_guard guard(mutex_);
    return created_;
}

}  // namespace tk::platform::headless
