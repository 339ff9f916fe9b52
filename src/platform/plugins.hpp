#pragma once
// The plugins the program registers, in the order run() registers them.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/plugin.hpp"
#include "platform/single_instance.hpp"
#include "platform/window.hpp"

namespace tk::platform {

// One running instance (InstanceGuard in the runtime folder, named after the application identifier). A
// later launch tells the running one, which calls back on the main thread, and then ends with status 0 (1 when
// the running one did not answer).
class SingleInstancePlugin final : public Plugin {
public:
    using Callback = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;
    // How a later launch ends; the program's ends the process.
    using Exit = std::function<void(int code)>;
    explicit SingleInstancePlugin(Callback callback, Exit exit = {});
    ~SingleInstancePlugin() override;
    std::string name() const override { return "single-instance"; }
    const Callback& callback() const { return callback_; }
    std::expected<void, std::string> init(App& app) override;

private:
    Callback callback_;
    Exit exit_;
    std::unique_ptr<InstanceGuard> guard_;
};

// Keeps the position, size and maximized state of the windows its filter accepts in ".window-state.json"
// in the config folder: read when such a window is built, written when it closes and when the program
// ends. Whether a window was hidden is never kept, so a window never opens hidden from it.
class WindowStatePlugin final : public Plugin {
public:
    using Filter = std::function<bool(const std::string& label)>;
    explicit WindowStatePlugin(Filter filter) : filter_(std::move(filter)) {}
    std::string name() const override { return "window-state"; }
    const Filter& filter() const { return filter_; }
    void window_building(App& app, WindowOptions& options) override;
    void window_closing(App& app, Window& window) override;
    void app_exiting(App& app) override;

private:
    void save(App& app, const std::vector<Window*>& windows);
    Filter filter_;
};

// The system opener and native dialogs are services of the application; their plugins carry no state.
class OpenerPlugin final : public Plugin {
public:
    std::string name() const override { return "opener"; }
};

class DialogPlugin final : public Plugin {
public:
    std::string name() const override { return "dialog"; }
};

class UpdaterPlugin final : public Plugin {
public:
    std::string name() const override { return "updater"; }
};

}  // namespace tk::platform
