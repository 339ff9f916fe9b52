#pragma once
// The desktop backend on GTK 3 and WebKitGTK 4.1: GtkWindow + WebKitWebView windows on the shared web
// context, the program's scheme answered through it, the GTK main loop.
#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/backend.hpp"

namespace tk::platform::gtk {

struct GtkOptions {
    // A script run at the start of every page of every window (the end-to-end build's probes).
    std::string user_script;
    // Wraps every registered scheme handler (the end-to-end build watches and delays requests with it).
    std::function<SchemeHandler(SchemeHandler)> wrap_scheme;
    // When set, pages print without a dialog on GTK's file printer to this PDF file (the end-to-end build's
    // printer); otherwise the print dialog lets the user choose.
    std::string print_to_file;
};

class GtkBackend final : public Backend {
public:
    // Fails when there is no display to open.
    static std::expected<std::unique_ptr<GtkBackend>, std::string> create(GtkOptions options = {});
    ~GtkBackend() override;

    void register_scheme(const std::string& scheme, SchemeHandler handler) override;
    std::expected<std::shared_ptr<Window>, std::string> create_window(App& app, WindowOptions options) override;
    void post(std::function<void()> fn) override;
    bool on_main_thread() const override;
    int run(App& app) override;
    void quit(int code) override;

    // The application whose windows make the scheme requests (set by the first window).
    App* app() const { return app_.load(); }
    const GtkOptions& options() const { return options_; }
    // Whether the machine has a GPU to composite pages with.
    bool has_gpu() const { return gpu_; }

private:
    explicit GtkBackend(GtkOptions options);

    GtkOptions options_;
    std::thread::id main_thread_;
    std::atomic<App*> app_{nullptr};
    std::mutex quit_mutex_;
    std::optional<int> quit_code_;
    bool running_ = false;
    bool gpu_ = false;
};

}  // namespace tk::platform::gtk
